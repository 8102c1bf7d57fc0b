# The Debian packages Korvi desktop needs, and a function that installs the missing ones.
# Sourced by scripts/run and scripts/test.

KORVI_BUILD_PACKAGES=(
  g++ cmake make pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libbrotli-dev libpng-dev nlohmann-json3-dev libfmt-dev libsqlite3-dev glib-networking
)
KORVI_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool wmctrl x11-utils
  dbus-daemon xdg-desktop-portal xdg-desktop-portal-gtk
)

korvi_install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}
