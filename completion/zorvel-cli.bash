# Bash completion for zorvel-cli: its requests, its options and their fixed values.

_zorvel_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local requests='about kkm-state eklz-state registers blocks report ranges ports decode archive verify'
    local options='-h --help --version --password --device --yes --no --file --if-exists --trace'
    local report_options='--type --kpk --shift-from --shift-to --date-from --date-to --print --no-print --all-documents --from-kpk --to-kpk --resume --json --encoding'
    local types='document activation shift tape dates-short dates-full shifts-short shifts-full'
    # The options that take the next word as their value.
    local valued='--password|--device|--file|--if-exists|--trace|--type|--kpk|--shift-from|--shift-to|--date-from|--date-to|--from-kpk|--to-kpk|--encoding|--kinds'

    # The request already given, if any, and whether "--" ended the options before the word.
    local request= ended= i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && ended=1
    done
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -- ]]; then
            continue
        elif [[ $word == @($valued) ]]; then
            ((i++))
        elif [[ $word != -* ]]; then
            request=$word
            break
        fi
    done

    COMPREPLY=()
    # After "--" every word is an operand: the report file of decode, the folder of archive or
    # verify, and nothing else.
    if [[ -n $ended ]]; then
        case $request in
            decode) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
            archive | verify) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")) ;;
        esac
        return 0
    fi
    # "report --json" takes a file; the state requests' --json is a flag.
    if [[ $prev == --json && $request == report ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
    fi
    case $prev in
        --if-exists) COMPREPLY=($(compgen -W 'append overwrite' -- "$cur")); return 0 ;;
        --encoding) COMPREPLY=($(compgen -W 'cp1251 utf-8' -- "$cur")); return 0 ;;
        --type) COMPREPLY=($(compgen -W "$types 0 1 2 3 4 5 6 7" -- "$cur")); return 0 ;;
        --file | --trace | --kinds)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        --device)
            local lines=(emulator tcp://127.0.0.1:7778)
            local f
            for f in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
                [[ -e $f ]] && lines+=("serial:$f")
            done
            COMPREPLY=($(compgen -W "${lines[*]}" -- "$cur"))
            # With ":" a word break, bash would put the whole address after "serial:".
            if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
                local i
                for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"${cur%"${cur##*:}"}"}; done
            fi
            return 0
            ;;
        --devices)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        --password | --kpk | --shift-from | --shift-to | --date-from | --date-to | --from-kpk | --to-kpk | \
            --jobs | --hang-seconds | --progress-fd) return 0 ;;
    esac

    if [[ $cur == -* ]]; then
        local words=$options
        case $request in
            report) words="$options $report_options" ;;
            kkm-state | eklz-state | registers | blocks | ranges) words="$options --json" ;;
            decode) words="$options --json --csv" ;;
            archive) words="$options --resume --devices --jobs --hang-seconds --subfolder --progress-fd" ;;
            verify) words="$options --json --kinds --html" ;;
        esac
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    elif [[ -z $request ]]; then
        COMPREPLY=($(compgen -W "$requests" -- "$cur"))
    elif [[ $request == decode ]]; then
        # The report file to read.
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    elif [[ $request == archive || $request == verify ]]; then
        # The archive's folder.
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
    fi
    return 0
}

complete -F _zorvel_cli zorvel-cli
