# ctest's summary first, then its log of every test's output: each skipped
# test with the first line its output gives as the reason.
FNR == NR {
    if (/\(Skipped\)$/) {
        sub(/^[^-]*- /, "")
        skipped[$1] = 1
    }
    next
}
/^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; after = 0; next }
reason == "" && /(^|: )skipped: / { reason = $0; sub(/^([^ ]*: )?skipped: /, "", reason) }
reason == "" && after { reason = $0 }
{ after = /: Skipped$/ }
/ end time: / && name in skipped { print prefix "skipped: " name ": " reason; delete skipped[name] }
