# bash completion for kaltry: commands, their options, and the values some
# options take (serial devices for --port, files for --config, --ini,
# --library; folders end in / and take no space, so a path goes on).

# The serial devices there are, adapters first: by-id names, USB serial
# and modem-class adapters, then on-board ports. ($KALTRY_DEVICE_ROOT
# stands for /dev in the completion's test.)
_kaltry_devices() {
    local root=${KALTRY_DEVICE_ROOT:-/dev} device
    for device in "$root"/serial/by-id/* "$root"/ttyUSB* "$root"/ttyACM* "$root"/ttyAMA* "$root"/ttyS* \
                  "$root"/rfcomm*; do
        [ -e "$device" ] && printf '%s\n' "$device"
    done
}

_kaltry() {
    local cur prev command word
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
            demo|read|write|info|scan|stats|sim|monitor|gateway|ports|discover|help) command=$word; break ;;
        esac
    done

    case $prev in
        --port)
            compopt -o filenames 2>/dev/null
            local devices
            devices=$(_kaltry_devices)
            if [[ -z $cur ]]; then
                COMPREPLY=($devices)
            else
                # The devices that match, then any other path (a pseudo-terminal, a link).
                COMPREPLY=($(compgen -W "$devices" -- "$cur"))
                local path
                for path in $(compgen -f -- "$cur"); do
                    [[ " ${COMPREPLY[*]} " == *" $path "* ]] || COMPREPLY+=("$path")
                done
            fi
            return ;;
        --config|--ini|--library|--replay|--capture|--tap|--tap-commands|--tap-answers|--from|--log)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --baud)
            COMPREPLY=($(compgen -W "300 600 1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600" -- "$cur"))
            return ;;
        --data) COMPREPLY=($(compgen -W "7 8" -- "$cur")); return ;;
        --parity) COMPREPLY=($(compgen -W "none odd even mark space" -- "$cur")); return ;;
        --flow) COMPREPLY=($(compgen -W "none rtscts" -- "$cur")); return ;;
        --rs485) COMPREPLY=($(compgen -W "auto kernel rts off" -- "$cur")); return ;;
        --stop) COMPREPLY=($(compgen -W "1 2" -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "table csv json" -- "$cur")); return ;;
        --view) COMPREPLY=($(compgen -W "hex unsigned signed text bcd u32 s32 float bcd32" -- "$cur")); return ;;
        --order) COMPREPLY=($(compgen -W "abcd badc cdab dcba high-first low-first" -- "$cur")); return ;;
        --station|--stations|--timeout|--retries|--count|--duration|--interval|--usb|--bauds) return ;;
    esac

    local line="--port --station --baud --data --parity --stop --timeout --retries --ini --config
                --library --trace --stats --clear --verbose --help --flow --rs485 --usb"
    local options
    case $command in
        "") options="--version --help --baud --library --trace --verbose"
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "demo read write info scan stats ports discover sim monitor gateway help" -- "$cur"))
                return
            fi ;;
        demo) options="--baud --library --trace --verbose --help" ;;
        read) options="$line --paced --format --view --order" ;;
        scan) options="$line --paced --format --view --order --count --duration --interval" ;;
        stats) options="$line --paced --format --count" ;;
        write) options="$line --paced --verify --from" ;;
        info) options=$line ;;
        ports) options="--format --help" ;;
        discover) options="--port --usb --station --bauds --baud --data --parity --stop --timeout --rs485 --verbose
                           --help" ;;
        sim) options="--pty --lines --device --link --baud --turnaround --line-fifo --command-time --stations --info --pattern
                      --fault --seed --answer-times --echo --strict-baud --tap --tap-commands --tap-answers --verbose --help" ;;
        monitor) options="--port --usb --replay --capture --baud --data --parity --stop --gap --timeout --trace --station
                          --command --format --duration --help" ;;
        gateway) options="--config --listen --device --check --status --library --log --help" ;;
        help) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}
complete -F _kaltry kaltry
