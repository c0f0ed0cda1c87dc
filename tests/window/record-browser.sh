#!/bin/sh
# Stands in for the default browser in the display-run Windows tests: Wine's winebrowser runs
# it with the address, and it only writes the address down, in C:\browser-addresses.log of
# the Wine prefix.
printf '%s\n' "$1" >> "${WINEPREFIX:-$HOME/.wine}/drive_c/browser-addresses.log"
exit 0
