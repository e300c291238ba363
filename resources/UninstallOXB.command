#!/bin/bash
# ─────────────────────────────────────────────────────────
#  Oxbel — Uninstaller                         Vorlane
#  Removes the AU + VST3 plugin and all of its leftovers.
# ─────────────────────────────────────────────────────────

set -u
clear

echo "Oxbel uninstaller"
echo "────────────────"
echo ""
echo "This removes:"
echo "  /Library/Audio/Plug-Ins/Components/Oxbel.component"
echo "  /Library/Audio/Plug-Ins/VST3/Oxbel.vst3"
echo "  the same two in your home Library (if present)"
echo "  the Oxbel settings file and the install receipt"
echo ""
printf "Continue? [y/N] "
read -r ans
case "$ans" in
  y | Y | yes | YES) ;;
  *)
    echo "Cancelled."
    exit 0
    ;;
esac

echo ""
echo "Your Mac password is needed to remove files from /Library."
if ! sudo -v; then
  echo "Could not get permission. Nothing was removed."
  exit 1
fi

rm_it() {
  if [ -e "$1" ] || [ -L "$1" ]; then
    sudo rm -rf "$1" && echo "  removed  $1"
  fi
  return 0
}

echo ""
echo "Removing…"
rm_it "/Library/Audio/Plug-Ins/Components/Oxbel.component"
rm_it "/Library/Audio/Plug-Ins/VST3/Oxbel.vst3"
rm_it "/Library/Application Support/Vorlane/Oxbel"
rm_it "$HOME/Library/Audio/Plug-Ins/Components/Oxbel.component"
rm_it "$HOME/Library/Audio/Plug-Ins/VST3/Oxbel.vst3"
rm_it "$HOME/Library/Application Support/Vorlane/Oxbel"
rm_it "$HOME/Library/Preferences/Oxbel.settings"
rm_it "$HOME/Library/Preferences/com.vorlane.Oxbel.plist"
rm_it "/Applications/Oxbel.app"

# forget the installer receipt so a future install is clean
if sudo pkgutil --forget com.vorlane.oxb >/dev/null 2>&1; then
  echo "  cleared  install receipt"
fi

# drop the Audio Unit cache so Logic stops listing Oxbel
rm -f "$HOME/Library/Caches/AudioUnitCache/com.apple.audiounits.cache" 2>/dev/null
killall -9 AudioComponentRegistrar >/dev/null 2>&1

echo ""
echo "Done."
echo ""
echo "Restart Logic / Ableton. In Ableton you may also need"
echo "Settings > Plug-Ins > Rescan to clear it from the browser."
echo ""
printf "Press return to close."
read -r _
