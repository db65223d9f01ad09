"""Authenticode signing for the tests: a throwaway self-signed certificate made at test
time with openssl, and osslsigncode to sign a file and to verify the signature."""
import subprocess
from pathlib import Path


def make_certificate(folder):
    """Writes FOLDER/cert.pem and FOLDER/key.pem (RSA 2048, valid two days); returns the
    pair of paths."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    cert, key = folder / "cert.pem", folder / "key.pem"
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", str(key), "-out", str(cert), "-days", "2",
                        "-subj", "/CN=Tarvik test signer"],
                       check=True, capture_output=True, timeout=60)
    return cert, key


def sign(exe, out, certificate):
    """Signs EXE into OUT with the certificate pair; returns OUT."""
    cert, key = certificate
    proc = subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key),
                           "-h", "sha256", "-in", str(exe), "-out", str(out)],
                          capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        raise AssertionError(f"osslsigncode sign failed:\n{proc.stdout}{proc.stderr}")
    return Path(out)


def verify(exe, certificate):
    """osslsigncode verify against the certificate as the trusted root: the
    CompletedProcess, whose output also gives the file's current and computed PE
    checksums."""
    cert, _ = certificate
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(exe)],
                          capture_output=True, text=True, timeout=60)
