#!/bin/bash
# The search's signature: "zelmot bench" must end with "N nodes N nps",
# give the same N twice (once with commands waiting on its input, which the
# bench must ignore) and match the committed count. The count changes only
# in a commit that says why the trees changed; then update bench-signature.
# Usage: bench_signature.sh ZELMOT SIGNATURE-FILE [WORKDIR]
set -u
ZELMOT=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
EXPECTED=$(tr -dc 0-9 <"$2")
WORK=${3:-$(mktemp -d)}
mkdir -p "$WORK"
cd "$WORK" || exit 1

"$ZELMOT" bench </dev/null >first.out 2>&1 || { echo "FAIL: bench exited $?"; cat first.out; exit 1; }
printf 'new\ngo\nquit\n' | "$ZELMOT" bench >second.out 2>&1 || { echo "FAIL: bench exited $?"; cat second.out; exit 1; }

last=$(tail -n 1 first.out)
if ! [[ $last =~ ^([0-9]+)\ nodes\ ([0-9]+)\ nps$ ]]; then
  echo "FAIL: last line is not 'N nodes N nps': $last"
  exit 1
fi
nodes=${BASH_REMATCH[1]}
# Everything but the rate must be the same in both runs.
if ! diff <(sed '$s/ [0-9]* nps$//' first.out) <(sed '$s/ [0-9]* nps$//' second.out); then
  echo "FAIL: two runs differ"
  exit 1
fi
cat first.out
if [ "$nodes" != "$EXPECTED" ]; then
  echo "FAIL: signature $nodes, committed $EXPECTED"
  exit 1
fi
echo "signature $nodes"
