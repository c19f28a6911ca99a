#!/usr/bin/env bash
# The pet page's own suites (node's test runner): pure modules, and the page in Debian's chromium
# bundled from the sources. Usage: tests/web/pet.sh [build-dir]  (the build dir is not needed)
# Prints the runner's report and, last, "SUITE-RESULT <passed> <failed>".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
report=$(mktemp)
trap 'rm -f "$report"' EXIT
node --test --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$report" \
  "$here/pet_pure.test.mjs" "$here/pet_page.test.mjs" "$here/pet_3d_pure.test.mjs" "$here/pet_3d.test.mjs" "$here/pet_rarov_pure.test.mjs" "$here/pet_rarov.test.mjs" "$here/pet_handover_pure.test.mjs" "$here/pet_handover.test.mjs" "$here/pet_cafe_pure.test.mjs" "$here/pet_cafe.test.mjs" "$here/pet_plaza_pure.test.mjs" "$here/pet_plaza.test.mjs" "$here/wardrobe_accessories3d.test.mjs" "$here/pet_first_frame.test.mjs" \
  "$here/pet_bubbles_pure.test.mjs" "$here/pet_bubbles.test.mjs" "$here/pet_friend_visits.test.mjs" "$here/pet_interactions.test.mjs" "$here/pet_profile.test.mjs" "$here/pet_tail_picker.test.mjs" "$here/pet_sprite.test.mjs" "$here/pet_absent_commands.test.mjs" "$here/pet_dropzone.test.mjs" "$here/pet_menu_toasts.test.mjs" "$here/pet_pelunar.test.mjs" \
  "$here/panel_progression.test.mjs" "$here/friends_model.test.mjs" "$here/telemetry.test.mjs" "$here/qr.test.mjs" "$here/poster.test.mjs" "$here/wardrobe_codec.test.mjs" "$here/wardrobe_accessories.test.mjs" "$here/wardrobe_model.test.mjs" "$here/pet_wardrobe.test.mjs" "$here/pet_custom_parts.test.mjs" "$here/pet_custom_parts_3d.test.mjs" "$here/studio_model.test.mjs" "$here/wardrobe_uploads.test.mjs" \
  "$here/toolbox_pure.test.mjs" "$here/room_rules.test.mjs" "$here/pet_notes.test.mjs" "$here/zip_writer.test.mjs" "$here/image_engine.test.mjs" "$here/pdf_ops.test.mjs" "$here/web_floors.test.mjs" \
  "$here/fishing_rules.test.mjs" "$here/pet_fishing.test.mjs" "$here/zarudu_spec.test.mjs" "$here/pet_zarudu.test.mjs" "$here/pet_fishing_3d.test.mjs" "$here/pet_win7.test.mjs" "$here/pet_chibi.test.mjs" "$here/pet_latte_pure.test.mjs" "$here/pet_latte.test.mjs" "$here/pet_3d_tail.test.mjs"
status=$?
p=$(grep -c '^ok ' "$report" || true)
f=$(grep -c '^not ok ' "$report" || true)
[ "$status" -ne 0 ] && [ "$f" -eq 0 ] && f=1
echo "SUITE-RESULT $p $f"
