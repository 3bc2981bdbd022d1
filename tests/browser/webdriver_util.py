"""Driving Debian's chromium headless through chromium-driver, for tests
that need a real browser: open a page, fill in and submit a form, wait for
the browser to arrive somewhere.

    from webdriver_util import Browser, skip_reason
    if (why := skip_reason()):
        raise SystemExit(why)           # or exit with SKIP
    with Browser() as b:
        b.open(url)
        b.fill_and_submit('form[action="/web/login"]', {"email": ..., "password": ...})
        b.wait_for_url(lambda u: u.endswith("/dashboard"))
"""

import os
import shutil
import sys
import tempfile
import time

# Exit status a ctest test reads as "skipped".
SKIP = 77

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def skip_reason():
    """Why no browser can run here, or None when one can."""
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return f"{path} is missing (Debian package {package}; scripts/setup installs it)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3 cannot import selenium (Debian package python3-selenium)"
    return None


def _gone(element):
    """True once `element` no longer belongs to the page shown. Chromium
    reports a node of a page just replaced either as stale or, while the
    new page is being set up, as "not belonging to the document"."""
    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
    try:
        element.is_enabled()
        return False
    except StaleElementReferenceException:
        return True
    except WebDriverException as e:
        if "does not belong to the document" in str(e):
            return True
        raise


class Browser:
    """A headless chromium with a fresh profile, closed on leaving the block."""

    def __init__(self, timeout=30):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.timeout = timeout
        self._profile = tempfile.mkdtemp(prefix="tavrin-chromium-")
        opts = webdriver.ChromeOptions()
        opts.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu",
                    "--disable-dev-shm-usage", "--no-first-run",
                    "--disable-background-networking", "--disable-extensions",
                    f"--user-data-dir={self._profile}"):
            opts.add_argument(arg)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=opts)
        self.driver.set_page_load_timeout(timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self._profile, ignore_errors=True)

    def open(self, url):
        self.driver.get(url)

    @property
    def url(self):
        return self.driver.current_url

    def text(self):
        """The visible text of the page."""
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.TAG_NAME, "body").text

    def fill_and_submit(self, form_css, fields):
        """Types each value into the form's field of that name, presses the
        form's submit button and waits until the browser has left the page."""
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        page = self.driver.find_element(By.TAG_NAME, "html")
        form = self.driver.find_element(By.CSS_SELECTOR, form_css)
        for name, value in fields.items():
            field = form.find_element(By.NAME, name)
            field.clear()
            field.send_keys(value)
        form.find_element(By.CSS_SELECTOR, "button[type=submit], input[type=submit]").click()
        WebDriverWait(self.driver, self.timeout).until(lambda _: _gone(page))

    def wait_for_url(self, predicate, what="the expected page"):
        """Waits until predicate(current address) holds."""
        end = time.monotonic() + self.timeout
        while time.monotonic() < end:
            try:
                if predicate(self.driver.current_url):
                    return self.driver.current_url
            except Exception:  # the page is changing under us
                pass
            time.sleep(0.1)
        raise TimeoutError(f"waited {self.timeout}s for {what}; at {self.driver.current_url}")

    def wait_for_text(self, text):
        """Waits until the page shows `text`."""
        end = time.monotonic() + self.timeout
        while time.monotonic() < end:
            try:
                if text in self.text():
                    return
            except Exception:
                pass
            time.sleep(0.1)
        raise TimeoutError(f"waited {self.timeout}s for {text!r}; at {self.driver.current_url}")


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)
