#!/bin/sh
# The strip the package's install runs: as Debian's own packaging does, it also
# drops the compiler's version notes (.comment, .note), which nothing reads.
exec strip --remove-section=.comment --remove-section=.note "$@"
