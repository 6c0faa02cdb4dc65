#!/usr/bin/env bash
# Runs the end-to-end suite: the official Slack Web API client against the
# real twin binary. OSTREL_BIN names the binary (default: the test build's).
set -euo pipefail
cd "$(dirname "$0")"
export OSTREL_BIN="${OSTREL_BIN:-$(cd .. && pwd)/build-test/slack/ostrel}"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
node --test --test-concurrency=1 tests/
