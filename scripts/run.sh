#!/usr/bin/env bash
# Installs what is missing, builds, and runs ozsvc on its default
# configuration in the working folder run/ (made from config/ on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh ozsvc
mkdir -p run
for f in config/*; do
  [ -e "$f" ] || continue
  [ -e "run/$(basename "$f")" ] || cp -r "$f" run/
done
cd run
exec ../build/bin/ozsvc "$@"
