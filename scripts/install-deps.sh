#!/usr/bin/env bash
# Installs the Debian packages listed in the given files that are not installed yet, without starting or
# enabling any service they bring, unpacks the test peers that must not be installed on the host, and
# generates the locales of the phone's languages.
#
# A line "name" installs the package. A line "name @unpack" never installs it: its dependencies are
# installed, and the package itself is unpacked into build/peers/<name>, for a peer whose package would
# replace a part of the host (chrony replaces the host's time daemon).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
want=()
unpack=()
for f in "$@"; do
  while read -r line; do
    line=${line%%#*}
    read -r pkg how <<<"$line" || true
    [ -n "${pkg:-}" ] || continue
    if [ "${how:-}" = "@unpack" ]; then
      unpack+=("$pkg")
      continue
    fi
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || want+=("$pkg")
  done < "$f"
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  [ "$updated" -eq 1 ] || $SUDO apt-get update -qq
  updated=1
}

# The dependencies of the unpacked peers, installed like any other package (libraries only).
for pkg in "${unpack[@]}"; do
  [ -e "$top/build/peers/$pkg/.unpacked" ] && continue
  apt_update
  while read -r dep; do
    dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' || want+=("$dep")
  done < <(apt-cache show --no-all-versions "$pkg" | sed -n 's/^Depends: //p' | tr ',' '\n' |
           sed -E 's/\|.*//; s/\(.*\)//; s/:any//; s/[[:space:]]//g' | grep -v '^$')
done

if [ ${#want[@]} -gt 0 ]; then
  echo "Installing: ${want[*]}"
  apt_update
  before=$(dpkg-query -W -f='${Package}\n' | sort)
  # No service of a package installed here is started: a policy that refuses every start, in place
  # only while this installation runs and only where the host has none of its own.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Put here by kx7 scripts/install-deps.sh while it installs; removed after.\nexit 101\n' |
      $SUDO tee "$policy" >/dev/null
    $SUDO chmod 0755 "$policy"
    own_policy=1
  fi
  trap '[ "$own_policy" -eq 1 ] && $SUDO rm -f "$policy"' EXIT
  $SUDO apt-get install -y -qq --no-install-recommends "${want[@]}"
  # Nor is any enabled to start with the host: the units and init scripts of every package this
  # installation brought are disabled. Packages the host had before are left as they were.
  after=$(dpkg-query -W -f='${Package}\n' | sort)
  for pkg in $(comm -13 <(echo "$before") <(echo "$after")); do
    while read -r path; do
      case "$path" in
        /lib/systemd/system/*.service|/lib/systemd/system/*.socket|/lib/systemd/system/*.timer|\
        /usr/lib/systemd/system/*.service|/usr/lib/systemd/system/*.socket|/usr/lib/systemd/system/*.timer)
          unit=${path##*/}
          case "$unit" in *@.*) continue ;; esac
          if command -v deb-systemd-helper >/dev/null; then
            $SUDO env DPKG_MAINTSCRIPT_PACKAGE="$pkg" deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
          fi
          $SUDO find /etc/systemd/system -name "$unit" -path '*.wants/*' -type l -delete 2>/dev/null || true
          ;;
        /etc/init.d/*)
          $SUDO update-rc.d "${path##*/}" disable >/dev/null 2>&1 || true
          ;;
      esac
    done < <(dpkg -L "$pkg" 2>/dev/null)
  done
  if [ "$own_policy" -eq 1 ]; then
    $SUDO rm -f "$policy"
    own_policy=0
  fi
fi

# The unpacked peers: the package's files under build/peers/<name>, never on the host.
for pkg in "${unpack[@]}"; do
  dest="$top/build/peers/$pkg"
  [ -e "$dest/.unpacked" ] && continue
  apt_update
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download -qq -o APT::Sandbox::User=root "$pkg")
  rm -rf "$dest"
  mkdir -p "$dest"
  dpkg-deb -x "$tmp"/"$pkg"_*.deb "$dest"
  rm -rf "$tmp"
  touch "$dest/.unpacked"
  echo "Unpacked $pkg into build/peers/$pkg"
done

# The locales of the phone's languages (Debian's locales package), generated once: a language is
# only switched to when the C library knows its locale.
if command -v locale-gen >/dev/null && [ -f /etc/locale.gen ]; then
  missing=()
  for entry in en_US:ISO-8859-1 de_DE:ISO-8859-1 el_GR:ISO-8859-7 es_ES:ISO-8859-1 fr_FR:ISO-8859-1 \
               it_IT:ISO-8859-1 pl_PL:ISO-8859-2 pt_PT:ISO-8859-1 ru_RU:ISO-8859-5 sv_SE:ISO-8859-1; do
    name=${entry%%:*} charset=${entry#*:}
    short="$name.$(echo "$charset" | tr -d '-' | tr 'A-Z' 'a-z')"
    locale -a 2>/dev/null | grep -qx "$short" || missing+=("$name $charset")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Generating locales: ${missing[*]}"
    for line in "${missing[@]}"; do
      if grep -qE "^# *$line\$" /etc/locale.gen; then
        $SUDO sed -i -E "s/^# *($line)\$/\\1/" /etc/locale.gen
      elif ! grep -qx "$line" /etc/locale.gen; then
        echo "$line" | $SUDO tee -a /etc/locale.gen >/dev/null
      fi
    done
    $SUDO locale-gen >/dev/null
  fi
fi
