#!/usr/bin/python3
"""Signs in on the reference website's /login page in headless chromium,
the way a user finishing the app's browser sign-in does.

    website_sign_in.py URL EMAIL [TRIES] < password

URL is the sign-in address the app opened. The password (one line on
standard input, never an argument) is submitted TRIES times (default 1),
as a user who keeps getting it wrong would. Exits once the browser has
left the sign-in pages (the website sends it on to the dashboard after the
app's callback); 77 when no browser can run here.
"""

import sys
from urllib.parse import urlparse

from webdriver_util import SKIP, Browser, fail, skip_reason


def main():
    if len(sys.argv) not in (3, 4):
        fail(__doc__)
    url, email = sys.argv[1], sys.argv[2]
    tries = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    password = sys.stdin.readline().rstrip("\n")
    why = skip_reason()
    if why:
        print(f"no browser can run here: {why}", file=sys.stderr)
        sys.exit(SKIP)
    site = urlparse(url)
    with Browser() as b:
        b.open(url)
        for _ in range(tries):
            b.wait_for_text("Sign in to connect the Tavrin app")
            # Either the page again (a wrong password with tries left), or
            # on through the app's callback.
            b.fill_and_submit('form[action="/web/login"]', {"email": email, "password": password})
        left = b.wait_for_url(
            lambda u: urlparse(u).netloc == site.netloc and urlparse(u).path in ("/dashboard", "/login")
            and "cli_state" not in u,
            "the website after the app's callback")
        print(f"browser at {urlparse(left).path}: {b.text().splitlines()[0:3]}")


if __name__ == "__main__":
    main()
