#!/usr/bin/env python3
"""Joins the browser edition into one page that works from disk.

Browsers load no separate script or WebAssembly file from file://, so the
page template's placeholders take the style sheet, the compiled module's
script with its WebAssembly as a base64 constant (kPcmWebAssembly) and its
SIMD build's (kPcmWebAssemblySimd), the page's script and its workers'
(each the bundle of its ES modules), and the Content-Security-Policy allows
exactly the two scripts that run (by their SHA-256), workers made from
them, and no connection at all. The workers' script is a block of text
that the page hands to each worker after the module's.

    join.py --template page.html --style style.css
            --module pcmweb.js --wasm pcmweb.wasm --module-simd pcmweb_simd.js
            --wasm-simd pcmweb_simd.wasm --page-script pcmtools.js
            --worker-script worker.js --out pcmtools.html
            [--notice "libsoxr=COPYING" ...]
"""

import argparse
import base64
import html
import hashlib
import pathlib
import sys

# The scripts in the order the page runs them; the workers' runs only in a
# worker.
SCRIPTS = ("module", "worker-script", "page-script")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("template", "style", *SCRIPTS, "wasm", "module-simd", "wasm-simd", "out"):
        parser.add_argument("--" + name, required=True, type=pathlib.Path)
    parser.add_argument("--notice", action="append", default=[], metavar="NAME=FILE",
                        help="a library's licence, shown at the foot of the page")
    args = parser.parse_args()

    page = args.template.read_text()
    hashes = []
    for name in SCRIPTS:
        text = getattr(args, name.replace("-", "_")).read_text()
        if name == "module":
            text += "\n" + args.module_simd.read_text()
            for constant, wasm in (("kPcmWebAssembly", args.wasm),
                                   ("kPcmWebAssemblySimd", args.wasm_simd)):
                text += '\nconst %s = "%s";' % (constant,
                                                base64.b64encode(wasm.read_bytes()).decode())
        # Either would end the element early, or make the parser look for
        # a second end.
        for ender in ("</script", "<!--"):
            if ender in text.lower():
                sys.exit(f"{name} holds {ender}, which would upset the page's parse of it")
        if name != "worker-script":
            digest = hashlib.sha256(("\n" + text + "\n").encode()).digest()
            hashes.append("'sha256-%s'" % base64.b64encode(digest).decode())
        page = page.replace("\n@%s@\n" % name.upper(), "\n" + text + "\n")
    # Scripts by their hash, and compiling WebAssembly; styles inline;
    # pictures, sounds and the page's workers from memory; nothing fetched,
    # framed or posted.
    policy = "; ".join([
        "default-src 'none'",
        "script-src " + " ".join(hashes) + " 'wasm-unsafe-eval'",
        "style-src 'unsafe-inline'",
        "img-src data: blob:",
        "media-src blob:",
        "connect-src 'none'",
        "worker-src blob:",
        "form-action 'none'",
        "base-uri 'none'",
    ])
    page = page.replace("@POLICY@", policy)
    page = page.replace("@STYLE@", args.style.read_text().rstrip("\n"))
    notices = []
    for notice in args.notice:
        name, path = notice.split("=", 1)
        text = html.escape(pathlib.Path(path).read_text().strip())
        notices.append(f"<details><summary>{html.escape(name)}</summary><pre>{text}</pre></details>")
    page = page.replace("@NOTICES@", "\n".join(notices))
    if "@" + "MODULE@" in page or "@POLICY@" in page or "@NOTICES@" in page:
        sys.exit("a placeholder was left in the page")
    args.out.write_text(page)


if __name__ == "__main__":
    main()
