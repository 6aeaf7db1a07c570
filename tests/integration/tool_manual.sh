# SPDX-License-Identifier: Apache-2.0
# The manual and the tool agree: every option a command's section of
# docs/tolvanex.1 names is one the command's option table takes, every
# option its --help names is in its section, and every option of the tool's
# tables is in the manual.
source "$ITEST_LIB"
root=$(cd "$(dirname "$ITEST_LIB")/../.." && pwd)
manual=$root/docs/tolvanex.1
export TOLV_DN_LISTS=
cd "$T"

# The options each section names, "COMMAND OPTION" a line; a section of
# several commands counts for each. test's cases take check's options.
python3 - "$manual" >"$T/manual-options" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
for part in re.split(r"^\.SS ", text, flags=re.M)[1:]:
    title, body = part.split("\n", 1)
    body = re.split(r"^\.SH ", body, flags=re.M)[0]
    found = re.findall(r"(?<![\w\\])\\-\\-([a-z](?:[a-z]|\\-)*)", body)
    options = sorted({f.replace("\\-", "-") for f in found} |
                     set(re.findall(r"(?<![\w\\])\\-(o)\b", body)))
    for command in re.split(r",\s*", title.strip()):
        for option in options:
            dashes = "-" if option == "o" else "--"
            print(command, dashes + option)
PY
commands="check show convert lint test grant deny revoke dnlist dn who audit htcp urlencode mildencode urldecode"
for c in $commands; do
    checks=$((checks + 1))
    grep -q "^$c " "$T/manual-options" || [ "$c" = urlencode ] || [ "$c" = mildencode ] ||
        [ "$c" = urldecode ] || [ "$c" = show ] || fail "the manual has no section naming options of $c"
done

# Manual to table: the command's parser knows each option (asked alone, an
# option it knows never gives "unknown option").
while read -r command option; do
    asked=$command
    [ "$command" = test ] && asked=check
    run "$TOLVANEX" "$asked" "$option"
    checks=$((checks + 1))
    [[ $err != *"unknown option $option"* ]] ||
        fail "the manual's $command section names $option, which tolvanex $asked does not take"
done <"$T/manual-options"

# Help to manual: each option a command's help names is in its section.
for c in $commands; do
    "$TOLVANEX" "$c" --help >"$T/help" 2>&1 || true
    # The option lines ("  --dn DN  ...", "  -o, --output F") and the usage's
    # "[--name"; other commands' options may be named in the text.
    for option in $( (grep -oE '^ +(-[a-z], )?--[a-z][a-z-]*' "$T/help"; grep -oE '[[|]--[a-z][a-z-]*' "$T/help") |
        grep -oE -- '--[a-z-]+' | sort -u); do
        [ "$option" = --help ] || [ "$option" = --verbose ] && continue
        checks=$((checks + 1))
        [ "$c" = test ] || grep -qxF -- "$c $option" "$T/manual-options" ||
            fail "tolvanex $c --help names $option, which its manual section does not"
    done
done

# Tables to manual: every option of the tool's tables is named somewhere.
for option in $(grep -ohE '\{"--[a-z][a-z-]*"' "$root"/tools/*.cpp "$root"/tools/*.h | grep -oE -- '--[a-z-]+' | sort -u); do
    checks=$((checks + 1))
    grep -qF -- "${option//-/\\-}" "$manual" || fail "the option $option of the tool's tables is not in the manual"
done
finish
