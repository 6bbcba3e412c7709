# Sourced by the test scripts: "need_program NAME" returns when the program is on PATH (or in
# the sbin folders) and otherwise ends the script with "missing program: NAME (Debian package
# PKG)", skipped (77) or, under CI=true, failed (1). The package comes from
# tools/test-programs.list, which tools/check_test_programs.py keeps complete.
need_program() {
    PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" command -v "$1" >/dev/null 2>&1 && return 0
    _pkg=""
    _list="$(dirname "$0")/../../tools/test-programs.list"
    [ -n "${OVRA_SOURCE_DIR:-}" ] && _list="$OVRA_SOURCE_DIR/tools/test-programs.list"
    if [ -r "$_list" ]; then
        while read -r _prog _p _rest; do
            [ "$_prog" = "$1" ] && { _pkg=$_p; break; }
        done < "$_list"
    fi
    echo "missing program: $1 (Debian package ${_pkg:-unknown: add it to tools/test-programs.list})"
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
}
