"""The keys and services that the signing cases sign with, made for one
case in its own folder and deleted with it: a throwaway certificate
authority made with openssl, its code-signing certificates, in a file or
in a SoftHSM2 token reached through PKCS#11 as a maintainer's hardware
token is, and RFC 3161 time-stamp services on 127.0.0.1.
"""

import http.server
import os
import re
import threading

from harness import Skipped, tool, tool_run

# Who the certificates name: the signer, as verify prints it.
SIGNER = "console_basics test code signing"
PIN = "3141-never-in-a-log"
TOKEN = "console_basics test token"


def softhsm_module():
    for module in ("/usr/lib/softhsm/libsofthsm2.so",
                   "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"):
        if os.path.exists(module):
            return module
    raise Skipped("SoftHSM2's PKCS#11 module not found (Debian package softhsm2)")


class Keys:
    """A throwaway certificate authority as a real one is: a root, which is
    all that a user's check trusts (self.ca), and an intermediate under it,
    which issues the code-signing certificates (self.chain)."""

    def __init__(self, folder):
        self.openssl = tool("openssl", "openssl")
        tool("osslsigncode", "osslsigncode")
        self.folder = folder
        self.ca, self.ca_key = self.path("root.pem"), self.path("root.key")
        tool_run(self.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                 "-keyout", self.ca_key, "-out", self.ca, "-days", "2",
                 "-subj", "/CN=console_basics test root",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self.serial = 0
        self.chain, self.chain_key = self.issue(
            "console_basics test intermediate", None, self.ca, self.ca_key)

    def path(self, name):
        return os.path.join(self.folder, name)

    def issue(self, name, usage, by=None, by_key=None):
        """A certificate for a new key, from the intermediate, or from the
        authority given; with no usage, one for an authority: (certificate,
        key)."""
        cert, key, csr, ext = (self.path(f"{name}.{kind}") for kind in ("pem", "key", "csr", "ext"))
        tool_run(self.openssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                 "-out", csr, "-subj", f"/CN={name}")
        with open(ext, "w") as extensions:
            if usage:
                extensions.write(f"extendedKeyUsage={usage}\n"
                                 "keyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\n")
            else:
                extensions.write("basicConstraints=critical,CA:TRUE,pathlen:0\n"
                                 "keyUsage=critical,keyCertSign,cRLSign\n")
        self.serial += 1
        tool_run(self.openssl, "x509", "-req", "-in", csr, "-CA", by or self.chain,
                 "-CAkey", by_key or self.chain_key, "-set_serial", str(self.serial), "-days", "2",
                 "-extfile", ext, "-out", cert)
        return cert, key

    def code_signing(self):
        return self.issue(SIGNER, "codeSigning")

    def in_file(self, cert, key):
        """The environment that signs with a certificate and a key file, and
        the intermediate certificate between it and the root."""
        return {"CODE_SIGNING_CERT": cert, "CODE_SIGNING_KEY": key,
                "CODE_SIGNING_CHAIN": self.chain}

    def pin_file(self, pin):
        """A file that holds a PIN, readable by its owner alone."""
        path = self.path(f"pin-{self.serial}-{len(pin)}")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
            out.write(pin)
        return path

    def in_token(self, cert, key):
        """Puts the key and its certificate in a new SoftHSM2 token, and
        returns the environment that signs with it."""
        module = softhsm_module()
        softhsm = tool("softhsm2-util", "softhsm2")
        pkcs11_tool = tool("pkcs11-tool", "opensc")
        engines = re.search(r'ENGINESDIR: "([^"]*)"', tool_run(self.openssl, "version", "-e"))
        if not engines or not os.path.exists(os.path.join(engines.group(1), "pkcs11.so")):
            raise Skipped("OpenSSL's pkcs11 engine not found "
                          "(Debian package libengine-pkcs11-openssl)")
        tokens = self.path("tokens")
        os.mkdir(tokens)
        config = self.path("softhsm2.conf")
        with open(config, "w") as conf:
            conf.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\n"
                       "log.level = ERROR\n")
        env = dict(os.environ, SOFTHSM2_CONF=config)
        tool_run(softhsm, "--init-token", "--free", "--label", TOKEN, "--pin", PIN,
                 "--so-pin", "so-" + PIN, env=env)
        pkcs8, der = self.path("token-key.p8"), self.path("token-cert.der")
        tool_run(self.openssl, "pkcs8", "-topk8", "-nocrypt", "-in", key, "-out", pkcs8)
        tool_run(self.openssl, "x509", "-in", cert, "-outform", "DER", "-out", der)
        tool_run(softhsm, "--import", pkcs8, "--token", TOKEN, "--label", "signer", "--id", "01",
                 "--pin", PIN, env=env)
        tool_run(pkcs11_tool, "--module", module, "--token-label", TOKEN, "--login", "--pin", PIN,
                 "--write-object", der, "--type", "cert", "--label", "signer", "--id", "01",
                 env=env)
        os.remove(pkcs8)
        os.remove(der)
        uri = f"pkcs11:token={TOKEN.replace(' ', '%20')};object=signer"
        return {"SOFTHSM2_CONF": config, "CODE_SIGNING_CERT": uri + ";type=cert",
                "CODE_SIGNING_KEY": uri + ";type=private",
                "CODE_SIGNING_PKCS11_MODULE": module, "CODE_SIGNING_PIN_FILE": self.pin_file(PIN),
                "CODE_SIGNING_CHAIN": self.chain}


class TimeStampService:
    """An RFC 3161 time-stamp service on 127.0.0.1: openssl ts answers each
    request, or the first <answers> of them and then fails each with HTTP
    status 500, as a service that goes down. It stops by itself when the
    case ends, or after ten minutes."""

    def __init__(self, keys, answers=None):
        self.keys = keys
        self.cert, self.key = keys.issue("console_basics test time stamps",
                                         "critical,timeStamping", keys.ca, keys.ca_key)
        self.config = keys.path("tsa.cnf")
        with open(self.config, "w") as conf:
            conf.write(f"[tsa]\ndefault_tsa = here\n[here]\nserial = {keys.path('tsa.serial')}\n"
                       "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                       "digests = sha256, sha1\naccuracy = secs:1\n"
                       "ess_cert_id_alg = sha256\n")
        self.answered = 0
        service = self

        class Answer(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query, reply = keys.path("query.tsq"), keys.path("reply.tsr")
                with open(query, "wb") as sent:
                    sent.write(self.rfile.read(int(self.headers["Content-Length"])))
                if answers is not None and service.answered >= answers:
                    self.send_error(500, "gone down")
                    return
                tool_run(keys.openssl, "ts", "-reply", "-config", service.config,
                         "-queryfile", query, "-signer", service.cert, "-inkey", service.key,
                         "-chain", keys.ca, "-out", reply)
                with open(reply, "rb") as answer:
                    data = answer.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                service.answered += 1

            def log_message(self, *_):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.deadline = threading.Timer(600, self.server.shutdown)
        self.deadline.daemon = True
        self.deadline.start()

    def stop(self):
        self.deadline.cancel()
        self.server.shutdown()
        self.server.server_close()
