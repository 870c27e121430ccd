#!/usr/bin/env bash
# Installs the Debian packages listed in the given files that are not installed yet, and generates
# the locales of the phone's languages.
set -euo pipefail
want=()
for f in "$@"; do
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || want+=("$pkg")
  done < "$f"
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#want[@]} -gt 0 ]; then
  echo "Installing: ${want[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${want[@]}"
fi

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
