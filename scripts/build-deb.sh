#!/usr/bin/env bash
# Builds the Debian package "tarvelin-app" from a built tarvelin binary: the
# program in /usr/bin, its .desktop entry, its icon, and the Debian packages
# its shared libraries come from (dpkg-shlibdeps) as dependencies.
#
#   scripts/build-deb.sh [--binary PATH] [--version X.Y.Z] [--out DIR]
#
# Defaults: build/app/tarvelin, the program's own version, build/deb. Prints
# the path of the package it wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$root/build/app/tarvelin
version=$(sed -n 's/.*application_version = "\(.*\)";/\1/p' "$root/core/config/config.hpp")
out=$root/build/deb
while (($#)); do
  case $1 in
    --binary) binary=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "build-deb: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -x $binary ]] || { echo "build-deb: no program at $binary (build the tarvelin target first)" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "build-deb: $tool missing (run scripts/setup.sh)" >&2; exit 1; }
done
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
install -d -m 0755 "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/applications" \
  "$stage/usr/share/icons/hicolor/256x256/apps" "$stage/usr/share/doc/tarvelin-app"
# The package carries no debug info; the build tree keeps it.
objcopy --strip-debug "$binary" "$stage/usr/bin/tarvelin"
chmod 0755 "$stage/usr/bin/tarvelin"
install -m 0644 "$root/assets/logo.png" "$stage/usr/share/icons/hicolor/256x256/apps/tarvelin.png"
cat >"$stage/usr/share/applications/tarvelin.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tarvelin
GenericName=Kubernetes client
Comment=Native desktop client for Kubernetes
Exec=tarvelin
Icon=tarvelin
Terminal=false
Categories=Development;System;
StartupWMClass=tarvelin
DESKTOP
printf 'Tarvelin, a native desktop client for Kubernetes.\n' >"$stage/usr/share/doc/tarvelin-app/README"

# dpkg-shlibdeps reads the package names from a source-package layout.
mkdir -p "$work/src/debian"
printf 'Source: tarvelin-app\n\nPackage: tarvelin-app\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O -e"$stage/usr/bin/tarvelin" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# Opened at run time (dlopen), so not among the binary's linked libraries;
# libcurl from 7.84 on, whose global set-up is thread-safe.
depends="$depends, librsvg2-2, libcurl4 (>= 7.84.0)"
size=$(du -sk "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: tarvelin-app
Version: $version
Architecture: $arch
Maintainer: Tarvelin <packages@tarvelin.app>
Installed-Size: $size
Depends: $depends, fonts-dejavu-core
Recommends: xdg-utils
Section: admin
Priority: optional
Homepage: https://tarvelin.app
Description: Native desktop client for Kubernetes
 Tarvelin reads your kubeconfig and shows what runs in each cluster: object
 tables, a graph map, pod tools, diagnosis, history and an AI assistant.
CONTROL
mkdir -p "$out"
package=$out/tarvelin-app_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zgzip -z1 --build "$stage" "$package" >/dev/null
echo "$package"
