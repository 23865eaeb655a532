// "canary": prints the stack guard's canary. Otherwise overruns a buffer on
// its own stack, which must end it before it says anything.

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

volatile std::size_t overrun_by = 64;

[[gnu::noinline]] void smash() {
    char buffer[16];
    // Byte by byte, past the end: nothing that a fortified call would stop
    // before the canary is reached.
    for (std::size_t i = 0; i < sizeof buffer + overrun_by; ++i)
        reinterpret_cast<volatile char*>(buffer)[i] = 'x';
    asm volatile("" : : "r"(buffer) : "memory");
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "canary") == 0) {
        std::printf("%016llx\n", static_cast<unsigned long long>(__stack_chk_guard));
        return 0;
    }
    smash();
    std::puts("the stack was smashed and the program went on");
    return 0;
}
