# Fetching packages from Debian's archive without touching the machine's own
# apt sources or state: sourced by the scripts that fetch a library pinned to
# one Debian version and checked against its SHA-256. The script that sources
# this defines cannot_fetch MESSAGE, which reports and exits.
# shellcheck shell=bash

# file_is_good FILE SHA256
file_is_good() {
    [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]
}

# The Debian mirror that this machine's own apt sources use.
debian_mirror() {
    {
        grep -hsE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
            awk '{ for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; break } }'
        grep -hsE '^[[:space:]]*URIs:' /etc/apt/sources.list.d/*.sources |
            awk '{ for (i = 2; i <= NF; i++) print $i }'
    } | grep -E '/debian/?$' | head -n 1
}

# use_private_apt DIR SUITE TYPE...: sets apt_options to a configuration of
# apt's own in DIR/apt that lists only Debian's SUITE, with a line of each TYPE
# (deb-src, or deb for architecture-independent binary packages), and fetches
# those indexes. The machine's apt sources and state are left as they are.
apt_options=()
use_private_apt() {
    local dir=$1 suite=$2
    shift 2
    local mirror type
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || cannot_fetch "no Debian mirror found in the apt sources"
    local apt_dir=$dir/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    for type in "$@"; do
        # Binary packages are taken for their headers only, which are the same
        # on every architecture; the smaller index of those is enough.
        local options=signed-by=/usr/share/keyrings/debian-archive-keyring.gpg
        [ "$type" = deb ] && options="arch=all $options"
        echo "$type [$options] $mirror $suite main"
    done >"$apt_dir/sources.list"
    apt_options=(-qq -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
                 -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
                 -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update ||
        cannot_fetch "the Debian $suite package indexes could not be fetched"
}
