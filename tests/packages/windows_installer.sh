#!/usr/bin/env bash
# windows_installer.sh DIST_DIR: checks the Windows packages that
# scripts/build_windows_installer.sh wrote into DIST_DIR. The zip holds the
# four files in lagorin-VERSION/. Under Wine, in a prefix of its own: the
# installer opens on the licence; run with /S it puts the same files under
# Program Files\Lagorin, a Start-menu shortcut that starts the program, and
# the uninstall key in the 64-bit registry; the program started from the
# shortcut answers the remote control; the uninstaller, run as the key's
# QuietUninstallString says, takes all of that away again. A second install
# goes over the first, and its uninstaller leaves a file the user put in the
# folder. Installed into a folder of one's choice, it is installed there again
# later. Where lagorin.exe cannot be written, a silent install fails.
#
# Prints each check and ends with the count of passed and failed ones; fails
# if any failed. Prints "windows installer: skipped: <reason>" and succeeds
# when Wine, the display or the sound server cannot be had on this machine.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
usage="usage: windows_installer.sh DIST_DIR"
[ $# -eq 1 ] || { echo "$usage" >&2; exit 1; }
dist=$(cd "$1" 2>/dev/null && pwd) || { echo "windows installer: no folder $1" >&2; exit 1; }
cd "$root" || exit 1
# The display, waiting and ending processes, as the other test scripts have them.
# shellcheck source=../common.sh
source tests/common.sh

version=$(scripts/version.sh)
name=lagorin-$version
installer=$dist/$name-setup.exe
zip_file=$dist/$name-windows.zip
# The files of both packages; the installer adds its uninstaller.
packaged_files=(COPYING.txt README.txt THIRD-PARTY-NOTICES.txt lagorin.exe)
wine=/usr/lib/wine/wine64
wine_packages=(wine wine64 xdotool pulseaudio pulseaudio-utils curl jq unzip)

passed=0
failed=0

# check DESCRIPTION COMMAND...: one check, passed when the command succeeds.
# A failing command says why, so the reason comes just before the FAILED line.
check() {
    local description=$1
    shift
    if "$@"; then
        echo "  ok: $description"
        passed=$((passed + 1))
    else
        echo "  FAILED: $description"
        failed=$((failed + 1))
    fi
}

summary() {
    echo "windows installer: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# Ends the run early; the checks made before still count.
skip() {
    [ $((passed + failed)) -gt 0 ] && echo "windows installer: $passed passed, $failed failed"
    echo "windows installer: skipped: $*"
    [ "$failed" -eq 0 ]
    exit
}

for file in "$installer" "$zip_file"; do
    [ -f "$file" ] || fail "windows installer: $file is missing (scripts/build_windows_installer.sh $1 writes it)"
done
work=$(mktemp -d /tmp/lagorin-windows-installer.XXXXXX)
trap 'rm -rf "$work"' EXIT
scripts/install_packages.sh "${wine_packages[@]}" >"$work/install.log" 2>&1 ||
    skip "the packages ${wine_packages[*]} could not be installed"

# --- The zip ---------------------------------------------------------------------

echo "Windows zip ($(basename "$zip_file"))"

zip_holds_the_files() {
    local listed expected
    listed=$(unzip -Z1 "$zip_file" | grep -v '/$' | sort)
    expected=$(printf "$name/%s\n" "${packaged_files[@]}" | sort)
    [ "$listed" = "$expected" ] || {
        echo "    the zip holds: $(paste -sd ' ' <<<"$listed")"
        return 1
    }
}
check "it holds ${packaged_files[*]} in $name/, and nothing else" zip_holds_the_files

unzip -q "$zip_file" -d "$work/zip"
unpacked=$work/zip/$name
zip_texts_are_the_sources() {
    cmp -s COPYING "$unpacked/COPYING.txt" && cmp -s README.md "$unpacked/README.txt" || {
        echo "    COPYING.txt or README.txt is not this source's COPYING or README.md"
        return 1
    }
}
check "its COPYING.txt and README.txt are this source's COPYING and README.md" zip_texts_are_the_sources

# --- Wine ----------------------------------------------------------------------

[ -x "$wine" ] || skip "$wine is missing after installing Wine"

export WINEPREFIX=$work/prefix
# No prompts for Wine's .NET and HTML engines, which nothing here uses, and no
# menu entries written into this machine's home for the Start-menu shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
export WINEDEBUG=-all
cleanup() {
    wineserver -k 2>/dev/null
    end_started
    stop_test_env
    rm -rf "$work"
}
trap cleanup EXIT
start_display || skip "no X display could be started"
start_sound_server || skip "the test sound server could not be started"
timeout 180 wineboot -i >"$work/wineboot.log" 2>&1 && timeout 60 wineserver -w ||
    skip "wineboot could not make a Wine prefix"

drive_c=$WINEPREFIX/drive_c
install_dir=$drive_c/Program\ Files/Lagorin
shortcut=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Lagorin.lnk
install_path='C:\Program Files\Lagorin'
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lagorin'

# registry_value NAME: the value NAME of the uninstall key, in the 64-bit view.
registry_value() {
    timeout 30 "$wine" reg query "$key" /v "$1" /reg:64 2>/dev/null | tr -d '\r' |
        sed -n "s/^    $1    REG_[A-Z_]*    //p"
}

key_exists() {
    timeout 30 "$wine" reg query "$key" "/reg:$1" >/dev/null 2>&1
}

echo "Windows installer ($(basename "$installer")) under Wine ($(wine --version 2>/dev/null))"

# Run without /S, it opens on its licence page; ended there, it has installed
# nothing. The page's rich-text box draws by glyph index, which in Wine's own
# fonts is the character's code less 29: the texts are read back from that.
drawn_texts() {
    perl -CS -ne '
        next unless /NtGdiExtTextOutW [^,]+, -?\d+, -?\d+, ([0-9a-f]+), .*?L"(.*)", \d+, /;
        my ($flags, $text) = (hex($1), $2);
        $text =~ s/\\(\\|[0-9a-f]{4})/$1 eq "\\" ? "\\" : chr(hex($1))/ge;
        $text = join("", map { chr(ord($_) + 29) } split //, $text) if $flags & 0x10;
        print "$text\n";' "$work/pages.trace" 2>/dev/null
}
licence_page_shows_copying() {
    drawn_texts | grep -Fxq "License Agreement" &&
        drawn_texts | grep -Eq '^ +GNU GENERAL PUBLIC LICENSE$' &&
        drawn_texts | grep -Fq "Everyone is permitted to copy and distribute verbatim copies"
}
(WINEDEBUG=-all,trace+font timeout 60 "$wine" "$installer" >/dev/null 2>"$work/pages.trace") &
pages_pid=$!
shows_licence() {
    wait_until 40 licence_page_shows_copying || {
        echo "    drawn: $(drawn_texts | head -n 20 | paste -sd '|')"
        return 1
    }
}
check "run without /S, it opens on the licence page, showing COPYING.txt" shows_licence
timeout 30 wineserver -k 2>/dev/null
end_process "$pages_pid"

# Under a time-out, so that a question asked in silent mode shows as one.
install_silently() {
    timeout 120 "$wine" "$installer" /S >"$work/installer.log" 2>&1
}
install_silently
status=$?
check "the installer, run with /S, ends with status 0 and asks nothing (got $status)" test "$status" = 0
if [ "$status" != 0 ]; then
    tail -n 5 "$work/installer.log" | sed 's/^/    /'
    echo "    (what is left needs the program installed)"
    summary
    exit
fi

# installed_files_are_the_zips [OTHER...]: the folder holds the zip's files,
# the same, the uninstaller and the OTHER files, and nothing else.
installed_files_are_the_zips() {
    local listed expected file
    listed=$(ls "$install_dir" 2>/dev/null | sort)
    expected=$(printf '%s\n' "${packaged_files[@]}" uninstall.exe "$@" | sort)
    [ "$listed" = "$expected" ] || {
        echo "    Program Files\\Lagorin holds: $(paste -sd ' ' <<<"$listed")"
        return 1
    }
    for file in "${packaged_files[@]}"; do
        cmp -s "$install_dir/$file" "$unpacked/$file" || {
            echo "    the installed $file is not the zip's"
            return 1
        }
    done
}
check "Program Files\\Lagorin holds the zip's files and uninstall.exe" installed_files_are_the_zips

# A shortcut keeps its target in ANSI and its icon's file in UTF-16.
shortcut_names_the_program() {
    [ -f "$shortcut" ] || { echo "    no $shortcut"; return 1; }
    strings -a "$shortcut" | grep -Fxq "$install_path\\lagorin.exe" &&
        strings -a -el "$shortcut" | grep -Fq "$install_path\\lagorin.exe" || {
        echo "    the shortcut names: $(strings -a "$shortcut" | paste -sd '|')"
        return 1
    }
}
check "the Start menu of all users has Lagorin.lnk, to the installed lagorin.exe with its icon" \
    shortcut_names_the_program

uninstall_key_is_complete() {
    local expected actual entry
    expected=(
        "DisplayName=Lagorin"
        "DisplayVersion=$version"
        "Publisher=The Lagorin developers"
        "UninstallString=\"$install_path\\uninstall.exe\""
        "QuietUninstallString=\"$install_path\\uninstall.exe\" /S"
        "InstallLocation=$install_path"
        "DisplayIcon=$install_path\\lagorin.exe,0"
    )
    for entry in "${expected[@]}"; do
        actual=$(registry_value "${entry%%=*}")
        [ "$actual" = "${entry#*=}" ] || {
            echo "    ${entry%%=*} is \"$actual\", not \"${entry#*=}\""
            return 1
        }
    done
}
check "the uninstall key in the 64-bit view has the name, version, publisher, uninstall strings, folder and icon" \
    uninstall_key_is_complete
check "... and is not in the 32-bit view" eval '! key_exists 32'

# --- The installed program --------------------------------------------------------

port_is_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
port=18655
until port_is_free "$port"; do port=$((port + 1)); done

# Started as the Start menu starts it, through the shortcut, with arguments.
(
    timeout 120 "$wine" start /wait "$(sed 's|^.*/drive_c/|C:\\|; s|/|\\|g' <<<"$shortcut")" \
        -remote "$port" -delay 3 >"$work/program.log" 2>&1
    echo $? >"$work/program.status"
) &
program_pid=$!

status_answered() {
    [ "$(curl -s -m 5 -o "$work/status.json" -w '%{http_code}' "http://127.0.0.1:$port/api/status")" = 200 ]
}
answers_as_started() {
    wait_until 40 status_answered &&
        jq -e '.playing == false and .delay_seconds == 3' "$work/status.json" >/dev/null || {
        echo "    answered: $(head -c 400 "$work/status.json" 2>/dev/null)"
        return 1
    }
}
check "started from the shortcut with -remote $port -delay 3, it answers GET /api/status with that delay" \
    answers_as_started

main_window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Lagorin$' 2>/dev/null | head -n 1)
ends_when_closed() {
    [ -n "$main_window" ] || { echo "    no window titled Lagorin"; return 1; }
    xdotool windowfocus "$main_window" 2>/dev/null
    xdotool key alt+F4
    wait_until 20 test -s "$work/program.status" && [ "$(cat "$work/program.status")" = 0 ] || {
        echo "    status: $(cat "$work/program.status" 2>/dev/null || echo "none (still running)")"
        return 1
    }
}
check "closing its window ends it with status 0" ends_when_closed
# Whatever is left of it would hold its files open.
timeout 30 wineserver -k 2>/dev/null
end_process "$program_pid"

# --- The uninstaller -------------------------------------------------------------

# Run as Windows runs it, from the key. It copies itself out of the folder it
# removes and returns at once; wineserver -w waits for the copy to end.
uninstall_silently() {
    local uninstaller arguments
    quiet_uninstall=$(registry_value QuietUninstallString)
    uninstaller=$(sed -n 's/^"\([^"]*\)".*/\1/p' <<<"$quiet_uninstall")
    [ -n "$uninstaller" ] || return 1
    read -ra arguments <<<"${quiet_uninstall#\""$uninstaller"\"}"
    timeout 60 "$wine" "$uninstaller" "${arguments[@]}" >"$work/uninstaller.log" 2>&1 &&
        timeout 60 wineserver -w
}
uninstall_silently
status=$?
check "the uninstaller, run as QuietUninstallString says ($quiet_uninstall), ends with status 0 (got $status)" \
    test "$status" = 0
check "Program Files\\Lagorin is gone" test ! -e "$install_dir"
check "the Start-menu shortcut is gone" test ! -e "$shortcut"
check "the uninstall key is gone" eval '! key_exists 64'

# --- Over an installation, and a file of the user's ---------------------------------

echo "Installing over an installation, with a file of the user's in its folder"
install_silently
echo "delay started" >"$install_dir/events.log"
install_silently
status=$?
check "the installer, run again over it, ends with status 0 (got $status)" test "$status" = 0
check "... and Program Files\\Lagorin holds the zip's files, uninstall.exe and the user's file" \
    installed_files_are_the_zips events.log
uninstall_silently
status=$?
check "the uninstaller then ends with status 0 (got $status)" test "$status" = 0
leaves_only_the_users_file() {
    [ "$(ls "$install_dir" 2>/dev/null)" = events.log ] || {
        echo "    Program Files\\Lagorin holds: $(ls "$install_dir" 2>/dev/null | paste -sd ' ')"
        return 1
    }
}
check "... and leaves the user's file in its folder, and nothing else" leaves_only_the_users_file

# /D names the folder; installed again without it, the program stays there.
echo "Installing into a folder of one's choice"
chosen_dir=$drive_c/Studio/Lagorin
timeout 120 "$wine" "$installer" /S '/D=C:\Studio\Lagorin' >"$work/installer.log" 2>&1 && install_silently
status=$?
check "installed with /D=C:\\Studio\\Lagorin, then again without it, it ends with status 0 (got $status)" \
    test "$status" = 0
stays_in_the_chosen_folder() {
    [ -f "$chosen_dir/lagorin.exe" ] && [ ! -e "$install_dir/lagorin.exe" ] &&
        [ "$(registry_value InstallLocation)" = 'C:\Studio\Lagorin' ] || {
        echo "    C:\\Studio\\Lagorin: $(ls "$chosen_dir" 2>/dev/null | paste -sd ' ');" \
            "Program Files\\Lagorin: $(ls "$install_dir" 2>/dev/null | paste -sd ' ');" \
            "InstallLocation: $(registry_value InstallLocation)"
        return 1
    }
}
check "... and it is in that folder both times, as InstallLocation says" stays_in_the_chosen_folder
uninstall_silently
status=$?
check "its uninstaller ends with status 0 and removes that folder (got $status)" \
    eval '[ "$status" = 0 ] && [ ! -e "$chosen_dir" ]'

# On Windows a running lagorin.exe cannot be overwritten; a folder in its
# place cannot be either, on any system.
echo "Installing where lagorin.exe cannot be written"
mkdir -p "$install_dir/lagorin.exe"
install_silently
status=$?
check "the installer, run with /S, fails without asking (got $status)" test "$status" = 2
stops_before_registering() {
    ! key_exists 64 && [ ! -e "$shortcut" ] || {
        echo "    it wrote the uninstall key or the shortcut all the same"
        return 1
    }
}
check "... and writes neither the shortcut nor the uninstall key" stops_before_registering

summary
