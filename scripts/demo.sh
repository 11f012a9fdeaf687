#!/usr/bin/env bash
# Demo: builds a folder of signed files with the project's own code and starts Orvane on it.
# Everything lives under <build>/demo: certificate stores, settings and the files themselves,
# so the user's own stores and settings are never touched.
set -euo pipefail
BUILD="${1:-build}"
BUILD="$(cd "$BUILD" && pwd)"
DEMO="$BUILD/demo"

rm -rf "$DEMO"
mkdir -p "$DEMO"
export ORVANE_MACHINE_DIR="$DEMO/machine"
export ORVANE_USER_DIR="$DEMO/user"
export XDG_CONFIG_HOME="$DEMO/config"
export XDG_DATA_HOME="$DEMO/data"

# The catalogue of root certificates goes beside the program; the partner CA's root is trusted
# already, the demo CA's root is not.
"$BUILD/bin/orvane_makedemo" "$DEMO/files" "$BUILD/bin"
"$BUILD/bin/certstore" import --machine Root "$DEMO/Корневой сертификат партнёра.cer" >/dev/null

echo "Demo folder: $DEMO/files"
echo "Certificate stores: $ORVANE_MACHINE_DIR (machine), $ORVANE_USER_DIR (user); the demo CA's root is not trusted yet."
echo "Root-certificate catalogue: $BUILD/bin/RootCA (menu Сервис > Корневые сертификаты installs the missing root)."

if [ -z "${DISPLAY:-}" ]; then
  shot="$DEMO/orvane.png"
  echo "No display: running under xvfb-run and taking a screenshot after the check."
  ORVANE_SCREENSHOT="$shot" xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/bin/Orvane" "$DEMO/files"
  echo "Screenshot: $shot"
  # The root-certificate window after its check and after installing the missing root; then the
  # same folder checked again, now without the chain warnings.
  xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/bin/orvane_rootca_shots" "$DEMO/rootca-check.png" "$DEMO/rootca-installed.png"
  ORVANE_SCREENSHOT="$DEMO/orvane-after-install.png" xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/bin/Orvane" "$DEMO/files"
  echo "Screenshots: $DEMO/rootca-check.png, $DEMO/rootca-installed.png, $DEMO/orvane-after-install.png"
else
  exec "$BUILD/bin/Orvane" "$DEMO/files"
fi
