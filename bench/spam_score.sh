#!/bin/sh
# Scores the campaign message of a short, a medium and a long template with SpamAssassin, local
# rules only (no DNS or network tests), and prints each score (and the score of the same message
# without the open-tracking pixel) and the rules that fired.
# Usage: bench/spam_score.sh [BUILD_DIR]   (BUILD_DIR defaults to ./build; needs bench/spam_score)
# Needs Debian's spamassassin package (scripts/setup.sh installs it).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build"}
program="$build/bench/spam_score"
if [ ! -x "$program" ]; then
  echo "spam_score is not built: ninja -C $build bench/spam_score" >&2
  exit 2
fi
command -v spamassassin >/dev/null || { echo "spamassassin is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" "$work" "$here/../tests/fixtures/mail/attachments/price_list.pdf" 2>/dev/null

# -L: local tests only; -t: test mode, the report is appended; -p: private prefs file, so
# nothing is written to the user's home folder. Sets $score and $report.
score_of() {
  report="$work/$1.report"
  spamassassin -L -t -p "$work/user_prefs" <"$work/$1.eml" >"$report" 2>"$work/spamassassin.log"
  score=$(sed -n 's/^X-Spam-Status: [A-Za-z]*, score=\([-0-9.]*\) .*/\1/p' "$report" | head -n 1)
  if [ -z "$score" ]; then
    echo "no X-Spam-Status in SpamAssassin's output for $1; its log:" >&2
    cat "$work/spamassassin.log" >&2
    exit 1
  fi
}

for sample in short medium long; do
  score_of "$sample-no-pixel"
  without=$score
  score_of "$sample"
  echo "SpamAssassin score, $sample template: $score (without the tracking pixel: $without)"
  # The rules table of the report: from its heading to the first empty line.
  sed -n '/^ pts rule name/,/^$/p' "$report"
done
