#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# Checks totalphys's number format over a stand-in memory query whose total each case chooses.
# Environment: TOTALPHYS_FAKE (the program built over the stand-in), RUNNER (optional).
set -u
fail=0
while IFS='|' read -r total want; do
  if [ "$total" = "unset" ]; then
    got=$(env -u TOTALPHYS_FAKE_TOTAL ${RUNNER:+"$RUNNER"} "$TOTALPHYS_FAKE"; echo x)
  else
    got=$(TOTALPHYS_FAKE_TOTAL=$total ${RUNNER:+"$RUNNER"} "$TOTALPHYS_FAKE"; echo x)
  fi
  got=${got%x}
  if [ "$got" != "$want" ]; then
    echo "FAIL: total $total: got '$got', want '$want'"
    fail=1
  fi
done <<'CASES'
4294967296|     4294967296
17179869184|    17179869184
999999999999999|999999999999999
1234567890123456|1234567890123456
0|              0
9223372036854775807|9223372036854775807
unset|              0
CASES
exit $fail
