# bash completion for kaltry: commands, their options, and the values some
# options take (devices for --port, files for --config, --ini, --library).
_kaltry() {
    local cur prev command word
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
            demo|read|write|info|scan|stats|sim|gateway|help) command=$word; break ;;
        esac
    done

    case $prev in
        --port)
            COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}"))
            return ;;
        --config|--ini|--library|--log)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --baud)
            COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200" -- "$cur"))
            return ;;
        --data) COMPREPLY=($(compgen -W "7 8" -- "$cur")); return ;;
        --parity) COMPREPLY=($(compgen -W "none odd even" -- "$cur")); return ;;
        --stop) COMPREPLY=($(compgen -W "1 2" -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "table csv json" -- "$cur")); return ;;
        --view) COMPREPLY=($(compgen -W "hex unsigned signed u32 s32 float" -- "$cur")); return ;;
        --order) COMPREPLY=($(compgen -W "high-first low-first" -- "$cur")); return ;;
        --station|--stations|--timeout|--retries|--count|--duration|--interval) return ;;
    esac

    local line="--port --station --baud --data --parity --stop --timeout --retries --ini --config
                --library --trace --stats --clear --verbose --help"
    local options
    case $command in
        "") options="--version --help --baud --library --trace --verbose"
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "demo read write info scan stats sim gateway help" -- "$cur"))
                return
            fi ;;
        demo) options="--baud --library --trace --verbose --help" ;;
        read) options="$line --format --view --order" ;;
        scan) options="$line --format --view --order --count --duration --interval" ;;
        stats) options="$line --format --count" ;;
        write|info) options=$line ;;
        sim) options="--pty --lines --device --link --baud --turnaround --line-fifo --stations --info --pattern
                      --fault --seed --answer-times --verbose --help" ;;
        gateway) options="--config --listen --device --check --status --library --log --help" ;;
        help) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}
complete -F _kaltry kaltry
