# Shared set-up of ./start and ./test: missing Debian packages, configure, build.
# Sourced with the repository root as the working folder; $KATALOG_BUDOWY names the build tree.

PAKIETY_BUDOWY=(cmake ninja-build g++ pkg-config libsqlite3-dev libcurl4-openssl-dev libssl-dev
  libboost-dev nlohmann-json3-dev libpcre2-dev libicu-dev libidn-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev ca-certificates xdg-utils fonts-dejavu-core)
# The fuzz targets: clang and its fuzzer and sanitizer runtimes.
PAKIETY_FUZZ=(clang libclang-rt-14-dev)

brakujace_pakiety() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

zainstaluj_pakiety() {
  local brak
  mapfile -t brak < <(brakujace_pakiety "$@")
  [ ${#brak[@]} -eq 0 ] && return 0
  echo "Instaluję pakiety: ${brak[*]}"
  local jako=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then jako=(sudo); else
      echo "Brak pakietów (${brak[*]}), a nie mam uprawnień, by je zainstalować." >&2; return 1
    fi
  fi
  if [ -z "${VALMO_APT_ODSWIEZONE:-}" ]; then
    "${jako[@]}" apt-get update -qq || return 1
    export VALMO_APT_ODSWIEZONE=1
  fi
  DEBIAN_FRONTEND=noninteractive "${jako[@]}" apt-get install -y -qq --no-install-recommends "${brak[@]}" >/dev/null || return 1
}

# One target only, in a build folder of its own options.
zbuduj_cel() {
  local katalog=$1 cel=$2; shift 2
  if [ ! -f "$katalog/build.ninja" ]; then
    cmake -G Ninja -S . -B "$katalog" "$@" >/dev/null || return 1
  fi
  cmake --build "$katalog" -j "$(nproc)" --target "$cel" || return 1
}

zbuduj() {
  local katalog=$1; shift
  if [ ! -f "$katalog/build.ninja" ]; then
    cmake -G Ninja -S . -B "$katalog" "$@" >/dev/null || return 1
  fi
  cmake --build "$katalog" -j "$(nproc)" || return 1
}

# The map library of the panel: the pinned npm package (tools/panel) and its built files copied
# where the program serves panel files (pelta/panel/zewn, not committed).
zainstaluj_mape() {
  local dist=tools/panel/node_modules/maplibre-gl/dist cel=pelta/panel/zewn
  if [ ! -f "$dist/maplibre-gl.mjs" ]; then
    if ! command -v npm >/dev/null 2>&1; then zainstaluj_pakiety nodejs npm || return 1; fi
    echo "Instaluję bibliotekę mapy (npm ci w tools/panel)"
    (cd tools/panel && npm ci --no-audit --no-fund --silent) || return 1
  fi
  mkdir -p "$cel"
  local plik
  for plik in maplibre-gl.mjs maplibre-gl-worker.mjs maplibre-gl.css; do
    cmp -s "$dist/$plik" "$cel/$plik" || cp "$dist/$plik" "$cel/$plik"
  done
}
