// A recording stand-in for iptables, ip6tables and their restore programs first on PATH, which
// fails a chosen call and hands the others to a real program (tests of the management access
// lists).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

using iptables_lines = std::vector<std::string>;
// "iptables", "ip6tables", "iptables-restore" and "ip6tables-restore" first on PATH: records
// each call's words ("-I|INPUT|...|"; a restore's as "restore|--noflush|" followed by one line
// "<LINE" for each line of its input; "6|" in front for the IPv6 programs), fails the call whose
// number (every program counted together) is in fail_at, and hands the others to the real
// program named in real (its ip6tables twin for the IPv6 ones, "-restore" added for the restore
// programs; none: exit 0).
class iptables_stand_in {
public:
    iptables_stand_in()
    {
        if (!dir_.ok()) return;
        write("count", "0\n");
        write("fail_at", "0\n");
        write("real", "\n");
        write("calls", "");
        // Shell built-ins only, so that a call costs one process.
        std::string script = R"(#!/bin/sh
d='DIR'
read n < "$d/count"
n=$((n + 1))
echo "$n" > "$d/count"
prog=${0##*/}
line=""
case "$prog" in ip6tables*) line="6|" ;; esac
case "$prog" in *-restore) line="${line}restore|" ;; esac
for a in "$@"; do line="$line$a|"; done
printf '%s\n' "$line" >> "$d/calls"
case "$prog" in *-restore)
  while IFS= read -r l; do printf '%s\n' "$l"; done > "$d/input"
  while IFS= read -r l; do printf '<%s\n' "$l"; done < "$d/input" >> "$d/calls" ;;
*) : > "$d/input" ;;
esac
read f < "$d/fail_at"
if [ "$n" = "$f" ]; then
  echo 'iptables: Bad rule (stand-in failure).' >&2; exit 1
fi
read real < "$d/real"
[ -n "$real" ] || exit 0
case "$prog" in ip6tables*) real="${real%/*}/ip6${real##*/ip}" ;; esac
case "$prog" in *-restore) real="$real-restore" ;; esac
# Parallel tests must not wait on one another's lock of the legacy variant.
XTABLES_LOCKFILE="$d/xtables.lock" exec "$real" "$@" < "$d/input"
)";
        script.replace(script.find("DIR"), 3, dir_.path());
        write("iptables", script);
        ::chmod((dir_ / "iptables").c_str(), 0755);
        for (const char *twin : {"ip6tables", "iptables-restore", "ip6tables-restore"})
            ::symlink((dir_ / "iptables").c_str(), (dir_ / twin).c_str());
        const char *path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
    }
    ~iptables_stand_in() { ::setenv("PATH", old_path_.c_str(), 1); }

    bool ok() const { return dir_.ok(); }
    std::string lock_file() const { return dir_ / "xtables.lock"; }
    void pass_to(const std::string &real) { write("real", real + "\n"); }
    // Fails call n from now on (0: none) and forgets the calls so far.
    void fail_call(int n)
    {
        write("fail_at", std::to_string(n) + "\n");
        write("count", "0\n");
        write("calls", "");
    }
    // The calls' lines (with the restores' input lines) since the last fail_call.
    iptables_lines calls() const
    {
        iptables_lines out;
        std::ifstream in(dir_ / "calls");
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

private:
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ / name, std::ios::trunc) << text;
    }
    scratch_dir dir_;
    std::string old_path_;
};
