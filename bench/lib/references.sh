# Sourced by the transfer benchmarks: the two reference tools that our transfers are compared
# with, each with a private server in the benchmark's folder W: scp (aes256-gcm) to a throwaway
# sshd, and an HTTPS (TLS 1.3) PUT with curl to a throwaway nginx. Both servers listen on ADDR
# and run under the command prefix given (empty, or `ip netns exec HOST` for a test host).
# Needs: W, PIDS.

# start_sshd ADDR PORT [PREFIX...]: sets SSHD_PID and SCP (the client command, without sources).
start_sshd() {
  local addr=$1 port=$2
  shift 2
  mkdir -p "$W/ssh" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$W/ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$W/ssh/user_key"
  cp "$W/ssh/user_key.pub" "$W/ssh/authorized_keys"
  chmod 600 "$W/ssh/authorized_keys"
  cat >"$W/ssh/sshd_config" <<EOF
ListenAddress $addr:$port
HostKey $W/ssh/host_key
AuthorizedKeysFile $W/ssh/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PidFile $W/ssh/sshd.pid
Subsystem sftp internal-sftp
EOF
  "$@" /usr/sbin/sshd -f "$W/ssh/sshd_config" -D -e 2>"$W/ssh/sshd.log" &
  PIDS+=($!)
  SSHD_PID=$!
  SCP=(scp -q -r -c aes256-gcm@openssh.com -P "$port" -i "$W/ssh/user_key"
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
}

# start_nginx ADDR PORT [PREFIX...]: nginx with PUT (the WebDAV module) over TLS 1.3 into
# $W/nginx/www; sets NGX_PID.
start_nginx() {
  local addr=$1 port=$2 user=
  shift 2
  mkdir -p "$W/nginx/www" "$W/nginx/tmp"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench \
    -keyout "$W/nginx/key.pem" -out "$W/nginx/cert.pem" 2>/dev/null
  # Started as root, nginx would run its worker as "nobody", which cannot write into our folder.
  [[ $(id -u) -eq 0 ]] && user="user root;"
  cat >"$W/nginx/nginx.conf" <<EOF
$user
worker_processes 1;
daemon off;
pid $W/nginx/nginx.pid;
error_log $W/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $W/nginx/tmp;
  server {
    listen $addr:$port ssl;
    ssl_certificate $W/nginx/cert.pem;
    ssl_certificate_key $W/nginx/key.pem;
    ssl_protocols TLSv1.3;
    client_max_body_size 0;
    location / {
      root $W/nginx/www;
      dav_methods PUT;
      create_full_put_path on;
    }
  }
}
EOF
  "$@" nginx -c "$W/nginx/nginx.conf" -p "$W/nginx" &
  PIDS+=($!)
  NGX_PID=$!
}

# curl_cfg OUT URL_BASE PREFIX FILES...: a curl configuration with one PUT per file, all over one
# connection, to URL_BASE/PREFIX/<file name> (PREFIX "." puts the files at the top).
curl_cfg() {
  local out=$1 base=$2 prefix=$3 f
  shift 3
  : >"$out"
  for f in "$@"; do
    printf 'upload-file = "%s"\nurl = "%s/%s/%s"\n' "$f" "$base" "$prefix" "$(basename "$f")" >>"$out"
  done
  sed -i 's#/\./#/#' "$out"
}

# same_tree SRC DEST LABEL: fails the benchmark when a copy differs from its source.
same_tree() {
  if ! diff -r "$1" "$2" >/dev/null; then echo "bench: MISMATCH: $3 copy of $1" >&2; exit 1; fi
}

# same_file SRC DEST LABEL: the same for one file.
same_file() {
  if ! cmp -s "$1" "$2"; then echo "bench: MISMATCH: $3 copy of $1" >&2; exit 1; fi
}

# Peak RSS of one command in KiB, and its CPU seconds (user + system).
peak_and_cpu_of() {
  python3 -c 'import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(u.ru_maxrss, f"{u.ru_utime + u.ru_stime:.3f}")
sys.exit(r.returncode)' "$@"
}

# install_bench_packages PACKAGE...: installs what is missing, with service starts refused while
# installing (the standard policy-rc.d hook): the packages would start their own daemons, and the
# benchmarks run private ones only.
install_bench_packages() {
  local need=() p sudo_cmd=() policy=/usr/sbin/policy-rc.d created=0 installed=1
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
  done
  ((${#need[@]})) || return 0
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    created=1
  fi
  # The hook must not outlive the install, failed or not: it would block every service start.
  "${sudo_cmd[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
      --no-install-recommends "${need[@]}" || installed=0
  ((created)) && "${sudo_cmd[@]}" rm -f "$policy"
  ((installed)) || { echo "bench: installing ${need[*]} failed" >&2; exit 1; }
}
