#!/bin/bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) straight from the sources
# they need, and runs each for a bounded time, seeded with the real messages in
# tests/fixtures/mail, the contact files in tests/fixtures/import and the flow files in
# tests/fixtures/flows.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Findings go to build-fuzz/artifacts/; a crash makes the script fail. Two targets are built and
# run at a time (FUZZ_JOBS), each into its own log, printed when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${1:-60}"
shift || true
OUT="${FUZZ_OUT:-build-fuzz}"
CXX="${CXX_FUZZ:-clang++}"
mkdir -p "$OUT/artifacts"

# Qt is built with reduced relocations, so code using it must be position independent.
CXXFLAGS=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -DQT_NO_KEYWORDS -Isrc)
read -r -a PKG_CFLAGS <<<"$(pkg-config --cflags Qt6Core gmime-3.0)"
read -r -a PKG_LIBS <<<"$(pkg-config --libs Qt6Core gmime-3.0)"

CLASSIFIER_SOURCES=(src/mail/mail_text.cpp src/mail/mail_view.cpp src/mail/mail_classifiers.cpp
  src/mail/bounce_attribution.cpp src/mail/inbox_verdict.cpp src/model/address.cpp)
CSV_SOURCES=(src/model/csv_reader.cpp src/model/csv_writer.cpp)
XLSX_SOURCES=(src/model/xlsx_reader.cpp src/model/xlsx_number_format.cpp tests/support/xlsx_package.cpp
  -Itests $(pkg-config --cflags --libs libzip zlib))
FLOW_SOURCES=(src/engine/flow_file.cpp src/engine/flow_import.cpp src/engine/flow_export.cpp
  src/model/flow_node.cpp src/model/campaign.cpp src/model/campaign_progress.cpp src/model/address.cpp
  src/model/packed_json.cpp src/model/json_reader.cpp src/model/json_writer.cpp src/model/json_fields.cpp
  src/model/file_system.cpp src/model/sent_index.cpp src/model/tracking_entry.cpp src/base/time_utils.cpp)
IMAP_SOURCES=(src/mail/imap_parser.cpp src/mail/imap_response.cpp src/mail/imap_message.cpp
  src/mail/imap_body_structure.cpp src/mail/imap_status.cpp src/mail/imap_command.cpp)

build() {  # name, sources...
  local name="$1"
  shift
  echo "== building $name"
  "$CXX" "${CXXFLAGS[@]}" "${PKG_CFLAGS[@]}" "tests/fuzz/$name.cpp" "$@" "${PKG_LIBS[@]}" -o "$OUT/$name"
}

run() {  # name, seed directories...
  local name="$1"
  shift
  mkdir -p "$OUT/corpus/$name"
  echo "== running $name for ${SECONDS_PER_TARGET}s"
  # The first directory collects new inputs; the fixtures are read only.
  "$OUT/$name" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$name-" "$OUT/corpus/$name" "$@"
}

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(classifiers_fuzz imap_parser_fuzz imap_body_structure_fuzz csv_reader_fuzz
  xlsx_reader_fuzz flow_file_fuzz data_file_layout_fuzz)
fuzz_target() {  # name
  local target="$1"
  case "$target" in
    classifiers_fuzz)
      build classifiers_fuzz "${CLASSIFIER_SOURCES[@]}"
      run classifiers_fuzz tests/fixtures/mail
      ;;
    imap_parser_fuzz)
      if [ ! -f tests/support/imap_parser_fuzz_body.cpp ]; then
        echo "== skipping imap_parser_fuzz: tests/support/imap_parser_fuzz_body.cpp is missing"
        return 0
      fi
      build imap_parser_fuzz tests/support/imap_parser_fuzz_body.cpp "${IMAP_SOURCES[@]}"
      seeds=()
      [ -d tests/fixtures/imap ] && seeds+=(tests/fixtures/imap)
      run imap_parser_fuzz ${seeds[@]+"${seeds[@]}"}
      ;;
    imap_body_structure_fuzz)
      # Seeded with the forms servers send (tests/fixtures/imap/bodystructure).
      build imap_body_structure_fuzz "${IMAP_SOURCES[@]}"
      run imap_body_structure_fuzz tests/fixtures/imap/bodystructure
      ;;
    csv_reader_fuzz)
      build csv_reader_fuzz "${CSV_SOURCES[@]}" -lsimdjson
      run csv_reader_fuzz tests/fixtures/import
      ;;
    xlsx_reader_fuzz)
      # Seeded with the fixture workbook whole, and with its sheet and shared strings as the
      # target takes them apart (the sheet, a NUL byte, the shared strings).
      build xlsx_reader_fuzz "${XLSX_SOURCES[@]}"
      seeds="$OUT/seeds/xlsx_reader_fuzz"
      mkdir -p "$seeds"
      cp tests/fixtures/import/contacts.xlsx "$seeds/"
      python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
sys.stdout.buffer.write(z.read("xl/worksheets/sheet1.xml") + b"\0" + z.read("xl/sharedStrings.xml"))' \
        tests/fixtures/import/contacts.xlsx > "$seeds/contacts_parts.xml"
      run xlsx_reader_fuzz "$seeds"
      ;;
    flow_file_fuzz)
      build flow_file_fuzz "${FLOW_SOURCES[@]}" -lsimdjson
      run flow_file_fuzz tests/fixtures/flows
      ;;
    data_file_layout_fuzz)
      build data_file_layout_fuzz src/model/data_file_layout.cpp
      run data_file_layout_fuzz tests/fixtures/data
      ;;
    *)
      echo "unknown fuzz target: $target" >&2
      return 2
      ;;
  esac
}

for target in "${targets[@]}"; do
  case "$target" in
    classifiers_fuzz | imap_parser_fuzz | imap_body_structure_fuzz | csv_reader_fuzz | xlsx_reader_fuzz | flow_file_fuzz | data_file_layout_fuzz) ;;
    *)
      echo "unknown fuzz target: $target" >&2
      exit 2
      ;;
  esac
done

# Each target in a subshell of its own; at most FUZZ_JOBS at once.
JOBS="${FUZZ_JOBS:-2}"
mkdir -p "$OUT/logs"
declare -A job_of=()
failed=0
finish_one() {
  local pid status=0
  wait -n -p pid || status=$?
  cat "$OUT/logs/${job_of[$pid]}.log"
  if [ "$status" -ne 0 ]; then
    echo "== ${job_of[$pid]} failed (exit $status)"
    failed=1
  fi
  unset "job_of[$pid]"
}
for target in "${targets[@]}"; do
  while [ "${#job_of[@]}" -ge "$JOBS" ]; do finish_one; done
  (set -euo pipefail; fuzz_target "$target") > "$OUT/logs/$target.log" 2>&1 &
  job_of[$!]="$target"
done
while [ "${#job_of[@]}" -gt 0 ]; do finish_one; done
exit "$failed"
