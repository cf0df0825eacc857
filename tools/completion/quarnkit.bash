# Bash completion for the quarnkit programs: quarnpress, quarnweave,
# y4mgen, y4minfo and quarncheck. Options come from the program's own
# --help, so they never drift from what the program accepts; the values of
# options that take one of a few words are completed too, file names
# otherwise.

# The options PROGRAM --help lists: lines that begin with "-X, --name" or
# "--name".
_quarnkit_options() {
  "$1" --help 2>/dev/null |
    sed -nE 's/^ +(-[A-Za-z0-9]), (--[a-z0-9-]+).*/\1 \2/p; s/^ +(--[a-z0-9-]+).*/\1/p'
}

# The words an option's value may be, or nothing for a free value.
_quarnkit_values() {
  case "$1:$2" in
    quarnpress:-K | quarnpress:--matrices) echo "default modified hi-res kvcd tmpgenc flat" ;;
    quarnpress:-f | quarnpress:--format) echo "0 1 2 3 4 5 6 7 8 9 10 11 12 13" ;;
    quarnweave:-f | quarnweave:--format) echo "0 1 2 3 4 5 6 7 8 9" ;;
    y4mgen:-c | y4mgen:--content) echo "pattern pan cut flat" ;;
    y4mgen:-i | y4mgen:--interlace) echo "p t b" ;;
    quarncheck:--format) echo "vcd svcd dvd atsc generic auto" ;;
    *:-v | *:--verbose) echo "0 1 2" ;;
  esac
}

_quarnkit() {
  local program cur prev values
  program=$(basename -- "$1")
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  values=$(_quarnkit_values "$program" "$prev")
  if [ -n "$values" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_quarnkit_options "$1")" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -o filenames -F _quarnkit quarnpress quarnweave y4mgen y4minfo quarncheck quarnjoin
