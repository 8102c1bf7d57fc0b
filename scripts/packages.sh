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

# Node.js and npm build the front end. Debian's are installed only when `node` or `npm` is missing:
# a Node.js from elsewhere brings its own npm, which Debian's npm package would conflict with.
KORVI_NODE_PACKAGES=(nodejs npm)

korvi_install_node() {
  if command -v node >/dev/null && command -v npm >/dev/null; then return 0; fi
  korvi_install_packages "${KORVI_NODE_PACKAGES[@]}"
}

# Installs the front end's npm packages when web/node_modules is missing or older than the lockfile.
korvi_install_web_modules() {
  local web=web
  if [ ! -d "$web/node_modules" ] || [ "$web/package-lock.json" -nt "$web/node_modules" ]; then
    echo "Installing the front end's npm packages"
    (cd "$web" && npm ci --no-audit --no-fund) </dev/null
    touch "$web/node_modules"
  fi
}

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
