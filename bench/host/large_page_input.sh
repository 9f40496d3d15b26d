#!/usr/bin/env bash
# Time and peak resident memory of the host program given large page input:
# a dictionary file of 38000 entries of the model's dictionary (1.5 MB)
# and a grammar of 10^5 transitions (1000 steps of 100 words each). The
# sentence is played in real time, so each run holds about 1.7 s of sound
# (the grammar's end lies 1000 words away: it measures taking the input, and
# recognises nothing).
#
#   bench/host/large_page_input.sh [ORVEX_HOST...]   (default build/bin/orvex-host)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -gt 0 ] || set -- "$root/build/bin/orvex-host"
pronunciations=/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
work="$(mktemp -d "${TMPDIR:-/tmp}/orvex-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Plain words only (no alternates "word(2)", no apostrophes): 38000 entries.
awk 'BEGIN { printf "[" }
     $1 ~ /^[a-z]+$/ && n < 38000 { w = $1; $1 = ""; sub(/^ /, "");
       printf "%s{\"w\":\"%s\",\"p\":\"%s\"}", (n++ ? ",\n" : ""), w, $0 }
     END { print "]" }' "$pronunciations" > "$work/dictionary.json"
# "open the door" and 99 further words, every one of them on each of 1000 steps.
awk '$1 ~ /^[a-z]+$/ && $1 != "open" && $1 != "the" && $1 != "door" && n < 99 { print $1; n++ }' \
  "$pronunciations" > "$work/words"
awk 'BEGIN { split("open the door", sentence, " ") }
     { words[++n] = $1 }
     END {
       steps = 1000; printf "{\"start\": 0, \"end\": %d, \"transitions\": [\n", steps
       for (s = 0; s < steps; ++s) {
         printf "%s{\"word\": \"%s\", \"from\": %d, \"to\": %d}", (s ? ",\n" : ""), sentence[s % 3 + 1], s, s + 1
         for (i = 1; i <= n; ++i) printf ",\n{\"word\": \"%s\", \"from\": %d, \"to\": %d}", words[i], s, s + 1
       }
       print "]}"
     }' "$work/words" > "$work/grammar.json"
printf 'dictionary: %s bytes, %s entries; grammar: %s transitions\n' "$(stat -c %s "$work/dictionary.json")" \
  "$(grep -c '"w":' "$work/dictionary.json")" "$(grep -c '"word"' "$work/grammar.json")"

measure() {  # name, host, arguments...
  local name="$1" program="$2"; shift 2
  if /usr/bin/time -f '%e %M' -o "$work/time" env TEMP="$work" TMPDIR="$work" "$program" --say "open the door" \
      --output "$work/out.flv" "$@" > "$work/out" 2>&1; then
    read -r seconds kilobytes < "$work/time"
    printf '%-28s %8.2f s %8d MB   %s\n' "$name" "$seconds" "$((kilobytes / 1024))" "$(grep '^Recognised' "$work/out")"
  else
    printf '%-28s failed: %s\n' "$name" "$(tail -n 1 "$work/out")"
  fi
}

for host in "$@"; do
  echo "$host"
  measure "three words" "$host" open the door
  measure "38000-entry dictionary" "$host" --dictionary "$work/dictionary.json" open the door
  measure "10^5-transition grammar" "$host" --grammar "$work/grammar.json"
done
