#!/usr/bin/env bash
# Runs a program on the test run's X display ($QZ_TEST_DISPLAY), else on a virtual one of its own.
# A prefix's desktop process keeps the display it was started with, so a prefix whose
# desktop scripts/test.sh started must be used on that same display.
set -euo pipefail
if [ -n "${QZ_TEST_DISPLAY:-}" ]; then
  DISPLAY=$QZ_TEST_DISPLAY exec "$@"
fi
exec xvfb-run -a "$@"
