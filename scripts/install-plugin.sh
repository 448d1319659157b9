#!/usr/bin/env bash
# Installs what is needed, builds the plug-in in Release, and installs it for the current user:
#   VST3 -> ~/.vst3/Nimbus NR.vst3    LV2 -> ~/.lv2/Nimbus NR.lv2    Standalone -> build-plugin/.../Standalone/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/setup-debian.sh" plugin

build=$root/build-plugin
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNIMBUS_BUILD_TESTS=OFF -DNIMBUS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target NimbusNR_VST3 NimbusNR_LV2 NimbusNR_Standalone -j"$(nproc)"

artefacts=$build/plugin/NimbusNR_artefacts/Release
install_bundle() {  # bundle, destination folder
  mkdir -p "$2"
  rm -rf "$2/$(basename "$1")"
  cp -R "$1" "$2/"
  echo "Installed $2/$(basename "$1")"
}
install_bundle "$artefacts/VST3/Nimbus NR.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Nimbus NR.lv2" "$HOME/.lv2"
echo "Standalone: $artefacts/Standalone/Nimbus NR"
