# SPDX-License-Identifier: MIT
# bash completion for korvane, installed as
# share/bash-completion/completions/korvane and loaded by Debian's
# bash-completion when "korvane" is first completed.
#
# The platform's options are those of platform_options in
# platform_options.hpp (the tests hold these lists, and the values completed
# after an option, against that table and against `korvane --help`); the
# preview's own are offered once --preview is on the line, since no other
# run takes them.

_korvane_options='--disk= --format= --edition= --force --dry-run --backup= --restore=
    --restore-all= --uninstall --repair --rescan --help --version -V --preview --json'
_korvane_preview_options='--keys= --date= --geometry= --no-extensions --follow'
# The installer's options by their letters; # is a partition, 1 to 4.
_korvane_menu_options=('/1:' '/2:' '/3:' '/4:' '/1-' '/2-' '/3-' '/4-' '/o:' '/d:' '/d-'
    '/t:' '/y' '/y:' '/y-' '/?' '/h')
# Key names of --keys=LIST, comma-separated, in any case: the keypad's keys
# with Num Lock off also by what they are then (Up, PgDn, Del...); wait lets
# the timeout run.
_korvane_keys=(0 1 2 3 4 5 6 7 8 9 F1 F2 F3 F4 Enter Esc Space Tab Backspace
    KP0 KP1 KP2 KP3 KP4 KP5 KP6 KP7 KP8 KP9
    Up Down Left Right Home End PgUp PgDn Ins Del wait)

# The disk: image files and block devices (and the folders that lead to
# them), not the character devices, FIFOs and sockets beside them in /dev.
_korvane_disks()
{
    _filedir
    local path kept=()
    for path in "${COMPREPLY[@]}"; do
        if [[ -d $path || -f $path || -b $path ]]; then
            kept+=("$path")
        fi
    done
    COMPREPLY=("${kept[@]}")
}

# One name of a comma-separated key list, whatever its case: the names
# before the last comma stay as typed.
_korvane_key_list()
{
    local typed=${cur%"${cur##*,}"} part=${cur##*,}
    local name
    COMPREPLY=()
    for name in "${_korvane_keys[@]}"; do
        [[ ${name,,} == "${part,,}"* ]] && COMPREPLY+=("$typed$name")
    done
    compopt -o nospace
}

_korvane()
{
    # shellcheck disable=SC2034  # _init_completion sets all five
    local cur prev words cword split
    # ":" stays inside a word, so that /1: and /t: complete as one.
    _init_completion -s -n : || return

    case $prev in
        --disk)
            _korvane_disks
            return
            ;;
        --backup | --restore | --restore-all)
            _filedir
            return
            ;;
        --edition)
            mapfile -t COMPREPLY < <(compgen -W 'lba classic' -- "$cur")
            return
            ;;
        --format)
            # QEMU's names of the formats korvane opens
            mapfile -t COMPREPLY < <(compgen -W 'raw qcow2 qcow qed vdi vmdk vpc vhdx parallels bochs' -- "$cur")
            return
            ;;
        --keys)
            _korvane_key_list
            return
            ;;
        --date | --geometry)
            # YYYY-MM-DD, HEADS/SECTORS: nothing to offer
            return
            ;;
    esac
    $split && return

    local options=$_korvane_options
    if [[ " ${words[*]} " == *" --preview "* ]]; then
        options+=" $_korvane_preview_options"
    fi
    case $cur in
        -*)
            mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
            ;;
        /*)
            # Compared as text, so that /? is no pattern.
            local option
            COMPREPLY=()
            for option in "${_korvane_menu_options[@]}"; do
                [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
            done
            __ltrim_colon_completions "$cur"
            ;;
    esac
    # An option that takes a value, or a menu option whose text follows,
    # is not finished by the completion.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *[=:] || ${COMPREPLY[0]} == /[1-4]- ]]; then
        compopt -o nospace
    fi
}
complete -F _korvane korvane
