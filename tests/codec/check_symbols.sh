#!/bin/sh
# Fails when an object file refers to a symbol that is neither defined among the given
# objects nor listed in the allow-list (one name per line, # starts a comment).
# Usage: check_symbols.sh ALLOW_LIST OBJECT...
allow=$1
shift
defined=$(nm --defined-only "$@" | awk 'NF == 3 { print $3 }' | sort -u)
status=0
for sym in $(nm -u "$@" | awk 'NF == 2 { print $2 }' | sort -u); do
  if echo "$defined" | grep -qx -- "$sym"; then continue; fi
  if grep -v '^#' "$allow" | grep -qx -- "$sym"; then continue; fi
  echo "not allowed: $sym" >&2
  status=1
done
exit $status
