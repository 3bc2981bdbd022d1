#!/usr/bin/python3
"""Pays a checkout on the reference service's test page in headless Chromium.

    checkout.py URL [CARD]

Opens URL, fills in the card form (the always-paying test card unless CARD
is given), presses Pay and waits for the receipt. Prints "paid" and exits 0
once the receipt shows, or prints what the page said and exits 1.
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait


def browser():
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--window-size=1000,800"):
        opts.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)


def main():
    url = sys.argv[1]
    card = sys.argv[2] if len(sys.argv) > 2 else "4242 4242 4242 4242"
    drv = browser()
    try:
        drv.set_page_load_timeout(60)
        drv.get(url)
        wait = WebDriverWait(drv, 60)
        wait.until(ec.presence_of_element_located((By.ID, "card"))).send_keys(card)
        drv.find_element(By.ID, "expiry").send_keys("12/39")
        drv.find_element(By.ID, "cvc").send_keys("123")
        drv.find_element(By.ID, "submit").click()
        wait.until(lambda d: d.find_elements(By.ID, "paid") or d.find_elements(By.ID, "problem"))
        if drv.find_elements(By.ID, "paid"):
            print("paid")
            return 0
        print(drv.find_element(By.ID, "problem").text)
        return 1
    finally:
        drv.quit()


if __name__ == "__main__":
    sys.exit(main())
