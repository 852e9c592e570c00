# bash completion for piclient, piserver and pisuite.
#
# The options of piserver and pisuite are read from the program's own --help
# each time a word is completed, so they are always those of the program that
# is about to run, whichever build or version it is. A help text names the
# kind of a value only loosely, so which options take a file or a folder is
# listed here (_pi_path_kind). piclient takes an address and a port and no
# options.
#
# Installed as share/bash-completion/completions/NAME for each of the three
# names, so that bash-completion loads it when one of them is first
# completed; it can also be sourced by hand.

# Sets _pi_kind to "file" or "folder" for an option whose value is a path,
# and empties it for any other.
_pi_path_kind() {
  case $1 in
    --baseline | --check | --client | --config | --html | --json | --junit) _pi_kind="file" ;;
    --definitions) _pi_kind="folder" ;;
    *) _pi_kind="" ;;
  esac
}

# Reads the help of "$@" (a program and its subcommand, if any) into the
# caller's _pi_options (every option name), _pi_subcommands, _pi_takes_value
# (options that take a value) and _pi_choices (the values an option allows,
# when its help lists them as {a,b,c} or a|b|c).
_pi_read_help() {
  local text line column word part name kind _pi_kind in_subcommands=0
  local -a words parts names
  if command -v timeout >/dev/null 2>&1; then
    text=$(timeout 2 "$@" --help 2>/dev/null </dev/null)
  else
    text=$("$@" --help 2>/dev/null </dev/null)
  fi
  while IFS= read -r line; do
    if [[ $line =~ ^[A-Za-z\ ]*[Ss]ubcommands?:[[:space:]]*$ ]]; then
      in_subcommands=1
      continue
    fi
    if ((in_subcommands)); then
      if [[ $line =~ ^[[:space:]]+([a-z][-a-z0-9_]*) ]]; then
        _pi_subcommands+=("${BASH_REMATCH[1]}")
        continue
      fi
      in_subcommands=0
    fi
    # An option line: blanks, then the names and the value's placeholder,
    # then two blanks or more before the description.
    [[ $line =~ ^[[:space:]]+- ]] || continue
    column=${line#"${line%%[![:space:]]*}"}
    column=${column%%"  "*}
    read -ra words <<<"$column"
    names=()
    kind=
    for word in "${words[@]}"; do
      if [[ $word != -* ]]; then
        kind=$word
        break
      fi
      IFS=, read -ra parts <<<"$word"
      for part in "${parts[@]}"; do
        name=${part%%=*}
        [[ $name =~ ^--?[A-Za-z0-9][-A-Za-z0-9_]*$ ]] || continue
        names+=("$name")
        [[ $part == *=* ]] && kind=${part#*=}
      done
      [[ -n $kind ]] && break
    done
    ((${#names[@]})) || continue
    _pi_options+=("${names[@]}")
    for name in "${names[@]}"; do
      # "Excludes:", "Needs:" and the like follow a flag's name; a value's
      # placeholder (N, FILE, INT:INT in [0 - 65535]) does not end so.
      _pi_path_kind "$name"
      if [[ -n $kind && $kind != *: ]] || [[ -n $_pi_kind ]]; then
        _pi_takes_value[$name]=1
      fi
      if [[ $kind =~ \{([^}]*)\} ]]; then
        _pi_choices[$name]=${BASH_REMATCH[1]//,/ }
      elif [[ $kind =~ ^[a-z]+(\|[a-z]+)+$ ]]; then
        _pi_choices[$name]=${kind//|/ }
      fi
    done
  done <<<"$text"
}

_pi_complete() {
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # A program typed as ~/...: bash leaves the tilde in the word.
  # shellcheck disable=SC2088
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  COMPREPLY=()

  if [[ ${program##*/} == piclient ]]; then
    # piclient ip_addr port: the loopback address, then nothing to offer.
    if ((COMP_CWORD == 1)); then
      mapfile -t COMPREPLY < <(compgen -W 127.0.0.1 -- "$cur")
    fi
    return 0
  fi

  local -a _pi_options=() _pi_subcommands=()
  local -A _pi_takes_value=() _pi_choices=()
  _pi_read_help "$program"

  # The words before the current one: skip option values (bash splits
  # --opt=value into three words), note the end of options and a
  # subcommand, whose own options then apply, and count the other words.
  local i=1 word subcommand="" ended=0 positional=0
  while ((i < COMP_CWORD)); do
    word=${COMP_WORDS[i]}
    if ((!ended)) && [[ $word == -* ]]; then
      if [[ $word == -- ]]; then
        ended=1
      elif [[ ${COMP_WORDS[i + 1]-} == = ]]; then
        ((i += 2))
      elif [[ $word != *=* && -n ${_pi_takes_value[$word]-} ]]; then
        ((i += 1))
      fi
    elif [[ -z $subcommand && positional -eq 0 && " ${_pi_subcommands[*]} " == *" $word "* ]]; then
      subcommand=$word
      _pi_options=() _pi_subcommands=() _pi_takes_value=() _pi_choices=()
      _pi_read_help "$program" "$subcommand"
    else
      ((positional += 1))
    fi
    ((i += 1))
  done

  # The option whose value the current word is, if it is one.
  local option="" prefix="" _pi_kind=""
  if [[ $cur == = ]]; then
    option=$prev
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    option=${cur%%=*}
    prefix=$option=
    cur=${cur#*=}
  elif [[ -n $prev ]]; then
    option=$prev
  fi
  if ((!ended)) && [[ $option == -* && -n ${_pi_takes_value[$option]-} ]]; then
    local choices=${_pi_choices[$option]-}
    [[ -z $choices && $option == --color ]] && choices="auto always never"
    _pi_path_kind "$option"
    case $_pi_kind in
      file)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
      folder)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        ;;
      *)
        [[ -n $choices ]] && mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
        ;;
    esac
    if [[ -n $prefix ]]; then
      COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    fi
    return 0
  fi

  if ((!ended)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_pi_options[*]}" -- "$cur")
  elif [[ -n $subcommand ]]; then
    # A subcommand's words are files (pisuite compare A.json B.json).
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  elif ((positional == 0 && ${#_pi_subcommands[@]})); then
    mapfile -t COMPREPLY < <(compgen -W "${_pi_subcommands[*]}" -- "$cur")
  fi
  return 0
}

complete -F _pi_complete piclient piserver pisuite
