#!/bin/sh
# The portable build's file layer: none of its sources uses a Linux-only
# call, and its library holds no /proc path and no Linux-only symbol.
# Usage: no_linux_calls.sh LIBRARY SOURCE...
set -eu
library=$1
shift
status=0
for source in "$@"; do
  if grep -nE 'O_TMPFILE|O_PATH|sync_file_range|/proc/' "$source"; then
    echo "Linux-only call in $source" >&2
    status=1
  fi
done
if strings "$library" | grep -n '/proc/'; then
  echo "a /proc path in $library" >&2
  status=1
fi
if nm -u "$library" | grep -nE 'sync_file_range|acl_'; then
  echo "a Linux-only symbol in $library" >&2
  status=1
fi
# The check must have looked at something.
[ "$#" -gt 0 ] && nm "$library" | grep -q 'flushToDisk' || { echo "not the file layer: $library" >&2; exit 1; }
exit "$status"
