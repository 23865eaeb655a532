// The release this binary is, for `strings` to show: the program reads no
// arguments, so there is no option to ask it.
[[gnu::used]] constexpr char version_mark[] = "hestrum " HESTRUM_VERSION;
