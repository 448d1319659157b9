#!/usr/bin/python3
"""Writes the small seed corpora of the archive fuzzers from our own files (same bytes every run).

Run: /usr/bin/python3 fuzz/make_seeds.py
"""
import gzip
import io
import pathlib
import tarfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "fuzz" / "corpus"


def config_text() -> bytes:
    with tarfile.open(ROOT / "models" / "builtin.tar.gz") as t:
        for m in t.getmembers():
            if m.name.endswith("config.ini"):
                return t.extractfile(m).read()
    raise SystemExit("no config.ini in the built-in archive")


def tar_bytes(members, fmt=tarfile.USTAR_FORMAT) -> bytes:
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for name, content, kind in members:
            info = tarfile.TarInfo(name)
            info.mtime = 1767225600
            info.type = kind
            info.size = len(content) if kind == tarfile.REGTYPE else 0
            t.addfile(info, io.BytesIO(content) if kind == tarfile.REGTYPE else None)
    return buf.getvalue()


def gz(raw: bytes) -> bytes:
    return gzip.compress(raw, compresslevel=9, mtime=0)


def write(folder: str, name: str, data: bytes) -> None:
    d = OUT / folder
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def main() -> None:
    ini = config_text()
    reg, dirt = tarfile.REGTYPE, tarfile.DIRTYPE
    nets = [("enc.onnx", b"ENC"), ("erb_dec.onnx", b"ERB"), ("df_dec.onnx", b"DF")]
    plain = [("m/" + n, c, reg) for n, c in nets] + [("m/config.ini", ini, reg)]
    tars = {
        "ustar.tar": tar_bytes([("m", b"", dirt)] + plain),
        "pax.tar": tar_bytes(plain, tarfile.PAX_FORMAT),
        "gnu_longname.tar": tar_bytes([("d/" + "x" * 120 + "/" + n, c, k) for n, c, k in plain], tarfile.GNU_FORMAT),
        "extras.tar": tar_bytes([("readme.txt", b"hello", reg), ("link", b"", tarfile.SYMTYPE)] + plain),
    }
    for name, raw in tars.items():
        write("tar", name, raw)
        write("archive", name + ".gz", gz(raw))
    write("ini", "config.ini", ini)
    write("ini", "quoted.ini", b"[df]\nsr = \"48000\" ; note\nname = 'a\\tb'\n# comment\n[train]\nseed=42\n")


if __name__ == "__main__":
    main()
