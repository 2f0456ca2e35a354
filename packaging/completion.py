"""A program's bash completion made from its --help, read on standard input: every option the
help names is completed, and a word that is no option completes as a file, so that the
completion knows what the program does and no more.

usage: completion.py <name> < help.txt > completions/name"""

import re
import sys

name = sys.argv[1]
options = sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", sys.stdin.read())))
function = "_" + re.sub(r"\W", "_", name)
print(f"""# bash completion for {name}, made from its --help
{function}()
{{
    local cur=${{COMP_WORDS[COMP_CWORD]}}
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "{' '.join(options)}" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}}
complete -o filenames -F {function} {name}""")
