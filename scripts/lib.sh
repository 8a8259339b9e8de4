# Shared by scripts/run and scripts/test: package installation and the build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

PACKAGES=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-mysql libx11-dev qt6-translations-l10n
  mariadb-server mariadb-client galera-4 rsync socat acl
  libsodium-dev libtiff-dev libtiff-tools libgif-dev libjpeg62-turbo-dev zlib1g-dev liblcms2-dev
  libsane-dev sane-utils libsane1 sane-airscan
  tesseract-ocr tesseract-ocr-tur tesseract-ocr-eng libtesseract-dev libleptonica-dev
  libpoppler-qt6-dev poppler-utils
  libcurl4-openssl-dev libssl-dev
  python3 python3-aiosmtpd python3-xlrd
  fonts-dejavu-core
  dpkg-dev desktop-file-utils strace
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# build <folder> [target]
build() {
  local dir=$1 target=${2:-all}
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" --target "$target" -j"$(nproc)"
}

# Value of key in [section] of the defaults file installed beside the program.
default_value() {
  local section=$1 key=$2
  awk -F= -v s="[$section]" -v k="$key" '
    /^\[/ { in_s = ($0 == s) }
    in_s && $1 == k { sub(/^[^=]*=/, ""); print; exit }' "$ROOT/app/kardela-defaults.ini"
}
