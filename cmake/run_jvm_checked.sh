#!/usr/bin/env bash
# Runs a JVM test command and fails it when -Xcheck:jni reported a misuse of the
# JNI ("WARNING in native method"), which the JVM itself only prints.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
status=$?
cat "$out"
if grep -q "WARNING in native method" "$out"; then
  echo "FAILED: -Xcheck:jni reported a JNI warning (above)" >&2
  exit 1
fi
exit $status
