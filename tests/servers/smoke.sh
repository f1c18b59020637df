#!/bin/bash
# Quick curl/openssl checks against a started mail stack. Exit 0 only if every check passed.
# usage: smoke.sh [PORTS_ENV]   (default: $QUORVEL_MAIL_ENV)
set -u
ENV_FILE=${1:-${QUORVEL_MAIL_ENV:-}}
[ -n "$ENV_FILE" ] && [ -f "$ENV_FILE" ] || { echo "usage: smoke.sh PORTS_ENV (or set QUORVEL_MAIL_ENV)" >&2; exit 2; }
# shellcheck disable=SC1090
. "$ENV_FILE"

H=$QUORVEL_MAIL_HOST CA=$QUORVEL_TEST_CA
T=$(mktemp -d "$QUORVEL_MAIL_RUN/smoke.XXXXXX")
trap 'rm -rf "$T"' EXIT
pass=0 fail=0
ok() { echo "ok   - $1"; pass=$((pass + 1)); }
ko() { echo "FAIL - $1"; fail=$((fail + 1)); [ -n "${2:-}" ] && sed 's/^/       | /' <<< "$2" | tail -n 15; }
check() { local d=$1; shift; if "$@"; then ok "$d"; else ko "$d" "${out:-}"; fi; }

# Polls COMMAND until it succeeds or SECONDS pass (delivery is synchronous, but be patient).
wait_for() { local deadline=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.05; done; }

run_id="$(date +%s%N).$$"
mkmsg() { # FILE FROM TO SUBJECT TOKEN
  printf 'From: <%s>\r\nTo: <%s>\r\nSubject: %s\r\nMessage-ID: <%s@smoke.quorvel.test>\r\nDate: %s\r\n\r\nbody %s\r\n' \
    "$2" "$3" "$4" "$5" "$(date -R)" "$5" > "$1"
}
smtp() { # URL_SCHEME PORT USER PASS RCPT FILE [curl args...]
  local scheme=$1 port=$2 user=$3 pw=$4 rcpt=$5 file=$6; shift 6
  curl -sS -v --max-time 20 --url "$scheme://$H:$port/smoke.quorvel.test" --cacert "$CA" \
    --mail-from "$user" --mail-rcpt "$rcpt" --user "$user:$pw" -T "$file" "$@" 2>&1
}
in_maildir() { grep -qlF "$2" "$1"/new/* "$1"/cur/* 2>/dev/null; }
spool_meta() { # TOKEN -> spool JSON of the message holding it
  local eml; eml=$(grep -lF "$1" "$QUORVEL_SMTP_SPOOL"/*.eml 2>/dev/null | head -n 1) || return 1
  [ -n "$eml" ] && [ -f "${eml%.eml}.json" ] && cat "${eml%.eml}.json"
}
ehlo() { # PORT -> the plain-text EHLO reply
  timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/$1
    IFS= read -r l <&3
    printf "EHLO smoke\r\n" >&3
    while IFS= read -r l <&3; do echo "$l"; case $l in "250 "*|[45]*) break ;; esac; done
    printf "QUIT\r\n" >&3' _ "$1" | tr -d '\r'
}

# --- SMTP ---------------------------------------------------------------------------------------
tok1="smtps-$run_id"; mkmsg "$T/m1" "$QUORVEL_SENDER1_USER" "$QUORVEL_RCPT1_USER" "smoke $tok1" "$tok1"
out=$(smtp smtps "$QUORVEL_SMTPS_PORT" "$QUORVEL_SENDER1_USER" "$QUORVEL_SENDER1_PASSWORD" "$QUORVEL_RCPT1_USER" "$T/m1")
check "implicit TLS send with AUTH (smtps)" test $? = 0
check "smtps message lands in rcpt1's Maildir" wait_for 5 in_maildir "$QUORVEL_RCPT1_MAILDIR" "$tok1"
meta=$(spool_meta "$tok1"); out=$meta
check "smtps spool copy records listener, TLS and AUTH user" \
  grep -q "\"auth_user\": \"$QUORVEL_SENDER1_USER\"" <<< "$meta"
check "smtps spool copy is TLS on the smtps listener" \
  bash -c 'grep -q "\"listener\": \"smtps\"" <<< "$1" && grep -q "\"tls\": true" <<< "$1"' _ "$meta"

tok2="submission-$run_id"; mkmsg "$T/m2" "$QUORVEL_SENDER2_USER" "$QUORVEL_RCPT2_USER" "smoke $tok2" "$tok2"
out=$(smtp smtp "$QUORVEL_SUBMISSION_PORT" "$QUORVEL_SENDER2_USER" "$QUORVEL_SENDER2_PASSWORD" "$QUORVEL_RCPT2_USER" "$T/m2" --ssl-reqd)
check "STARTTLS submission send with AUTH" test $? = 0
check "submission did STARTTLS" grep -q '^> STARTTLS' <<< "$out"
check "submission message lands in rcpt2's Maildir" wait_for 5 in_maildir "$QUORVEL_RCPT2_MAILDIR" "$tok2"

out=$(smtp smtp "$QUORVEL_SUBMISSION_PORT" "$QUORVEL_SENDER2_USER" "$QUORVEL_SENDER2_PASSWORD" "$QUORVEL_RCPT2_USER" "$T/m2")
check "submission refuses mail before STARTTLS (530)" grep -q '^< 530 ' <<< "$out"

out=$(smtp smtps "$QUORVEL_SMTPS_PORT" "$QUORVEL_SENDER1_USER" wrong-password "$QUORVEL_RCPT1_USER" "$T/m1"); rc=$?
check "wrong SMTP password refused (535)" bash -c '[ "$1" != 0 ] && grep -q "^< 535 " <<< "$2"' _ "$rc" "$out"

out=$(smtp smtps "$QUORVEL_SMTPS_PORT" "$QUORVEL_SENDER1_USER" "$QUORVEL_SENDER1_PASSWORD" "$QUORVEL_UNKNOWN_RCPT" "$T/m1"); rc=$?
check "unknown recipient refused with 550 5.1.1 User unknown" bash -c '[ "$1" != 0 ] &&
  grep -qF "< 550 5.1.1 <$2>: Recipient address rejected: User unknown" <<< "$3"' _ "$rc" "$QUORVEL_UNKNOWN_RCPT" "$out"

tok3="reject-$run_id"; mkmsg "$T/m3" "$QUORVEL_SENDER1_USER" "$QUORVEL_RCPT3_USER" "[reject-data] $tok3" "$tok3"
out=$(smtp smtps "$QUORVEL_SMTPS_PORT" "$QUORVEL_SENDER1_USER" "$QUORVEL_SENDER1_PASSWORD" "$QUORVEL_RCPT3_USER" "$T/m3"); rc=$?
check "[reject-data] subject refused with 554 at end of DATA" \
  bash -c '[ "$1" != 0 ] && grep -q "^< 554 " <<< "$2"' _ "$rc" "$out"
check "[reject-data] message not delivered" bash -c '! grep -rqF "$1" "$2" "$3"' _ "$tok3" "$QUORVEL_RCPT3_MAILDIR" "$QUORVEL_SMTP_SPOOL"

out=$(ehlo "$QUORVEL_SUBMISSION_PORT")
check "submission EHLO offers STARTTLS (control)" grep -q '^250[- ]STARTTLS' <<< "$out"
out=$(ehlo "$QUORVEL_SMTP_NOTLS_PORT")
check "plain-text listener answers EHLO" grep -q '^250 ' <<< "$out"
check "plain-text listener does not offer STARTTLS" bash -c '! grep -qi STARTTLS <<< "$1"' _ "$out"
out=$(smtp smtp "$QUORVEL_SMTP_NOTLS_PORT" "$QUORVEL_SENDER1_USER" "$QUORVEL_SENDER1_PASSWORD" "$QUORVEL_RCPT1_USER" "$T/m1" --ssl-reqd); rc=$?
check "curl --ssl-reqd gives up on the plain-text listener (rc 64)" test "$rc" = 64
check "no credentials reached the plain-text listener" \
  bash -c '! grep "\"listener\": \"notls\"" "$1" | grep -q "\"event\": \"auth\""' _ "$QUORVEL_SMTP_EVENTS"

out=$(smtp smtps "$QUORVEL_SMTPS_WRONGHOST_PORT" "$QUORVEL_SENDER1_USER" "$QUORVEL_SENDER1_PASSWORD" "$QUORVEL_RCPT1_USER" "$T/m1"); rc=$?
check "wrong-host certificate fails verification for $H (rc 60)" test "$rc" = 60
out=$(smtp smtps "$QUORVEL_SMTPS_WRONGHOST_PORT" "$QUORVEL_SENDER1_USER" "$QUORVEL_SENDER1_PASSWORD" "$QUORVEL_RCPT1_USER" "$T/m1" \
  --resolve "$QUORVEL_WRONG_HOST:$QUORVEL_SMTPS_WRONGHOST_PORT:127.0.0.1" \
  --url "smtps://$QUORVEL_WRONG_HOST:$QUORVEL_SMTPS_WRONGHOST_PORT/smoke.quorvel.test")
check "wrong-host certificate does verify for $QUORVEL_WRONG_HOST (control)" test $? = 0
out=$(openssl s_client -connect "127.0.0.1:$QUORVEL_SMTPS_WRONGHOST_PORT" -CAfile "$CA" \
  -verify_hostname "$H" -verify_return_error </dev/null 2>&1); rc=$?
check "openssl: wrong-host certificate is a hostname mismatch" \
  bash -c '[ "$1" != 0 ] && grep -qi "hostname mismatch" <<< "$2"' _ "$rc" "$out"

# --- IMAP ---------------------------------------------------------------------------------------
imap() { # SCHEME PORT USER PASS PATH [curl args...]
  local scheme=$1 port=$2 user=$3 pw=$4 path=$5; shift 5
  curl -sS --max-time 20 --cacert "$CA" --user "$user:$pw" "$scheme://$H:$port/$path" "$@" 2>&1
}
out=$(imap imaps "$QUORVEL_IMAPS_PORT" "$QUORVEL_RCPT1_USER" "$QUORVEL_RCPT1_PASSWORD" "")
check "IMAPS login and LIST" grep -q 'LIST .* INBOX' <<< "$out"
out=$(imap imaps "$QUORVEL_IMAPS_PORT" "$QUORVEL_RCPT1_USER" "$QUORVEL_RCPT1_PASSWORD" INBOX \
  -X "UID SEARCH HEADER Message-ID $tok1@smoke.quorvel.test")
uid=$(sed -n 's/^\* SEARCH \([0-9][0-9]*\).*/\1/p' <<< "$out" | tr -d '\r')
check "IMAPS finds the smtps message by Message-ID" test -n "$uid"
out=$(imap imaps "$QUORVEL_IMAPS_PORT" "$QUORVEL_RCPT1_USER" "$QUORVEL_RCPT1_PASSWORD" "INBOX/;UID=${uid:-0}")
check "IMAPS fetches it with its subject" grep -q "^Subject: smoke $tok1" <<< "$out"

out=$(imap imap "$QUORVEL_IMAP_STARTTLS_PORT" "$QUORVEL_RCPT2_USER" "$QUORVEL_RCPT2_PASSWORD" INBOX \
  --ssl-reqd -X "SEARCH HEADER Message-ID $tok2@smoke.quorvel.test")
check "IMAP+STARTTLS login finds the submission message" grep -q '^\* SEARCH [0-9]' <<< "$out"

out=$(imap imaps "$QUORVEL_IMAPS_PORT" "$QUORVEL_RCPT1_USER" wrong-password ""); rc=$?
check "wrong IMAP password refused (rc 67)" test "$rc" = 67

# Dovecot trusts a client on its own address; from 127.0.0.2 it must refuse clear-text login.
out=$(curl -sS -v --max-time 20 --interface 127.0.0.2 --user "$QUORVEL_RCPT1_USER:$QUORVEL_RCPT1_PASSWORD" \
  "imap://127.0.0.1:$QUORVEL_IMAP_STARTTLS_PORT/" 2>&1); rc=$?
check "IMAP clear-text login refused from another address (LOGINDISABLED)" \
  bash -c '[ "$1" != 0 ] && grep -q LOGINDISABLED <<< "$2"' _ "$rc" "$out"

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
