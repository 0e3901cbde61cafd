#!/bin/sh
# Builds for other systems (the portable and macos presets) hold no call that
# only Linux or only glibc has: none of the sources uses one, and no library
# needs such a symbol. The file layer (--file-layer) holds no /proc path
# either; elsewhere a /proc name may be compared with, as a name.
# Usage: no_linux_calls.sh [--file-layer] LIBRARY SOURCE... [-- [--file-layer] LIBRARY SOURCE...]...
set -eu
calls='O_TMPFILE|O_PATH|sync_file_range|program_invocation_|memrchr|rawmemchr|strchrnul|mempcpy'
symbols='sync_file_range|program_invocation_name|program_invocation_short_name|memrchr|rawmemchr|strchrnul|mempcpy|pipe2|dup3|accept4|syncfs|fallocate|fallocate64|splice|copy_file_range|statx|renameat2|getrandom|secure_getenv|euidaccess|get_current_dir_name|sendfile|sendfile64|name_to_handle_at|open_by_handle_at|acl_[a-z_]*'
status=0
libraries=0

check() {
  fileLayer=$1
  library=$2
  shift 2
  libraries=$((libraries + 1))
  pattern=$calls
  [ "$fileLayer" = yes ] && pattern="$calls|/proc/"
  for source in "$@"; do
    case $source in
      *.cpp | *.hpp | *.h | *.mm) ;;
      *) continue ;;
    esac
    [ -f "$source" ] || { echo "no such source: $source" >&2; status=1; continue; }
    if grep -nE "$pattern" "$source"; then
      echo "Linux-only call in $source" >&2
      status=1
    fi
  done
  if [ "$fileLayer" = yes ] && strings "$library" | grep -n '/proc/'; then
    echo "a /proc path in $library" >&2
    status=1
  fi
  if nm -u "$library" | grep -nE "^ *U ($symbols)(@.*)?\$"; then
    echo "a Linux-only or glibc-only symbol in $library" >&2
    status=1
  fi
  # The check must have looked at something.
  nm --defined-only "$library" | grep -q ' T ' || { echo "no code in $library" >&2; exit 1; }
  if [ "$fileLayer" = yes ]; then
    nm "$library" | grep -q 'flushToDisk' || { echo "not the file layer: $library" >&2; exit 1; }
  fi
}

while [ "$#" -gt 0 ]; do
  fileLayer=no
  if [ "$1" = --file-layer ]; then
    fileLayer=yes
    shift
  fi
  library=$1
  shift
  group=""
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    group="$group
$1"
    shift
  done
  [ "$#" -gt 0 ] && shift
  # One source a line; names hold no line breaks.
  oldIFS=$IFS
  IFS='
'
  # shellcheck disable=SC2086
  check "$fileLayer" "$library" $group
  IFS=$oldIFS
done
[ "$libraries" -gt 0 ] || { echo "no library to check" >&2; exit 1; }
exit "$status"
