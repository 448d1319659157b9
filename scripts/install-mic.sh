#!/usr/bin/env bash
# Installs what is needed, builds nimbus-mic (the denoised virtual microphone) and installs it for
# this user: ~/.local/bin/nimbus-mic and the service ~/.config/systemd/user/nimbus-mic.service.
# It does not enable the service; the last lines printed say how.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/setup-debian.sh"

build=$root/build-cli
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNIMBUS_BUILD_PLUGIN=OFF -DNIMBUS_BUILD_TESTS=OFF -DNIMBUS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target nimbus-mic -j"$(nproc)"

install -Dm755 "$build/tools/nimbus-mic" "$HOME/.local/bin/nimbus-mic"
install -Dm644 "$root/tools/nimbus-mic.service" "$HOME/.config/systemd/user/nimbus-mic.service"
systemctl --user daemon-reload 2>/dev/null || true

echo
echo "installed $HOME/.local/bin/nimbus-mic"
echo "run it now:              nimbus-mic            (Ctrl-C stops it)"
echo "or with every session:   systemctl --user enable --now nimbus-mic"
