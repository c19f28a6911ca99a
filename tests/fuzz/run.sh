#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded time (60 s in all
# by default, shared among the targets; PIMBREL_FUZZ_SECONDS overrides). A crash or sanitizer report fails the suite.
# Prints "SUITE-RESULT <passed> <failed>" last.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
out="$build/fuzz"
seconds=${PIMBREL_FUZZ_SECONDS:-60}
mkdir -p "$out"
out=$(cd "$out" && pwd)  # the targets run from inside it
cxx=$(command -v clang++-16 || true)
if [ -z "$cxx" ]; then
  echo "[fuzz] clang++-16 is missing (scripts/install-deps.sh installs it)" >&2
  echo "SUITE-RESULT 0 1"
  exit 1
fi
# HACK(libstdc++ 12): its <expected> asks for __cpp_concepts >= 202002, which clang 16 does not
# announce although it implements what <expected> needs; without this Result<T> does not exist.
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -Wno-macro-redefined -D__cpp_concepts=202002L -I"$here/src"
  -DPIMBREL_BUILTIN_CATS_FILE="\"$here/src/cats/builtin_cats.json\"")
passed=0
failed=0
# Targets build side by side (sanitized builds are slow), then run one after another.
build_target() {
  local name=$1; shift
  "$cxx" "${flags[@]}" "$@" -lfmt -lsodium -lcurl -o "$out/$name" 2>"$out/$name.build.log" || touch "$out/$name.failed"
}
run_target() {
  local name=$1 secs=$2
  if [ -e "$out/$name.failed" ]; then
    cat "$out/$name.build.log" >&2
    failed=$((failed + 1))
    return
  fi
  local corpus="$out/$name-corpus"
  mkdir -p "$corpus"
  # Inputs that once found a fault are replayed first, every run.
  for known in "$here/tests/fuzz/known/$name"-*; do [ -e "$known" ] && cp "$known" "$corpus/"; done
  if (cd "$out" && "./$name" -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      "$corpus" "$here/tests/fuzz/corpus/$name" >"$out/$name.log" 2>&1); then
    passed=$((passed + 1))
    echo "[fuzz] $name: $(grep -o 'Done [0-9]* runs' "$out/$name.log" | tail -1)"
  else
    tail -40 "$out/$name.log" >&2
    failed=$((failed + 1))
  fi
}
rm -f "$out"/*.failed
s="$here/src"
# The cats layer whole (all but the file that applies a look to the running program) and the core
# under it: a split of a file there needs no change here.
cats_layer=()
for f in "$s"/cats/*.cpp; do [ "$(basename "$f")" = wardrobe_apply.cpp ] || cats_layer+=("$f"); done
cats_sources=("${cats_layer[@]}" "$s"/core/*.cpp "$s"/process/profile.cpp "$s"/commands/bridge.cpp
  "$s"/commands/dispatch.cpp "$s"/commands/capability.cpp -lpng16 -lwebp)
build_target cats "$here/tests/fuzz/cats_fuzz.cpp" "${cats_sources[@]}" &
build_target http "$here/tests/fuzz/http_fuzz.cpp" "$s/core/http.cpp" "$s/core/utf8.cpp" "$s/core/text.cpp" &
build_target jsonrpc "$here/tests/fuzz/jsonrpc_fuzz.cpp" -DPIMBREL_LOCALES_DIR="\"$here/web/locales\"" \
  "$s"/agent/mcp.cpp "$s"/agent/mcp_tools.cpp "$s"/agent/mcp_catalogue.cpp "$s"/agent/companion_hooks.cpp \
  "$s"/cats/cats.cpp "$s"/cats/cats_builtin.cpp "$s"/cats/cat_skin.cpp \
  "$s"/cats/cat_skin_writers.cpp "$s"/cats/cat_validation.cpp "$s"/core/*.cpp "$s"/settings/settings.cpp \
  "$s"/settings/settings_file.cpp "$s"/settings/settings_watcher.cpp "$s"/settings/settings_rules.cpp "$s"/settings/hotkeys.cpp "$s"/i18n/i18n.cpp \
  "$s"/i18n/i18n_tables.cpp "$s"/process/profile.cpp \
  "$s"/input/input_hook.cpp "$s"/input/input_state.cpp "$s"/input/hook_channel.cpp "$s"/commands/bridge.cpp \
  "$s"/commands/dispatch.cpp "$s"/commands/capability.cpp &
build_target wardrobe_share_code "$here/tests/fuzz/wardrobe_share_code_fuzz.cpp" "${cats_sources[@]}" &
build_target wardrobe_pack "$here/tests/fuzz/wardrobe_pack_fuzz.cpp" "${cats_sources[@]}" &
build_target update_documents "$here/tests/fuzz/update_documents_fuzz.cpp" "$s"/update/signed_document.cpp \
  "$s"/update/package_verify.cpp "$s"/update/hot_content.cpp "$s"/update/hot_update.cpp "$s"/update/versions.cpp \
  "$s"/update/plugin_registry.cpp "$s"/update/hot_update_plugins.cpp "$s"/update/sealed_folder.cpp "$s"/update/plugin_kv.cpp "$s"/core/*.cpp -lz &
build_target gamepad_descriptor "$here/tests/fuzz/gamepad_descriptor_fuzz.cpp" "$s/input/gamepad_hid.cpp" "$s/input/gamepad.cpp" &
build_target gamepad_report "$here/tests/fuzz/gamepad_report_fuzz.cpp" "$s/input/gamepad_hid.cpp" "$s/input/gamepad.cpp" &
update_sources=("$s"/core/*.cpp "$s"/update/release_check.cpp "$s"/update/release_notes.cpp
  "$s"/update/signed_document.cpp "$s"/update/package_verify.cpp "$s"/update/versions.cpp
  "$s"/update/release_install.cpp "$s"/process/handoff.cpp "$s"/process/shell_open.cpp "$s"/process/profile.cpp
  "$s"/process/startup_job.cpp
  -larchive -lz)
build_target release_documents "$here/tests/fuzz/release_documents_fuzz.cpp" "${update_sources[@]}" &
build_target tar_reader "$here/tests/fuzz/tar_reader_fuzz.cpp" -I"$here/tests" "${update_sources[@]}" &
# The friends client's readers of outside text: copied invites, home and interaction replies, token replies.
social_sources=("$s"/social/*.cpp "$s"/core/*.cpp "$s"/platform/data_protection.cpp "$s"/process/profile.cpp
  -I"$build/generated")
for t in social_invite social_home social_token; do
  build_target "$t" "$here/tests/fuzz/${t}_fuzz.cpp" "${social_sources[@]}" &
done
wait
share=$(( seconds / 13 > 5 ? seconds / 13 : 5 ))
run_target cats "$share"
run_target http "$share"
run_target jsonrpc "$share"
run_target wardrobe_share_code "$share"
run_target wardrobe_pack "$share"
run_target update_documents "$share"
run_target gamepad_descriptor "$share"
run_target gamepad_report "$share"
run_target release_documents "$share"
run_target tar_reader "$share"
run_target social_invite "$share"
run_target social_home "$share"
run_target social_token "$share"
echo "SUITE-RESULT $passed $failed"
[ "$failed" -eq 0 ]
