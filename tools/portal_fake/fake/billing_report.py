"""The bypass page that leads a fresh HTTP client to the billing page, and the billing report's
paging posts, whose answers carry the survey grid page by page.

Scenario settings (STATE.config):
  "bypass": {
      "mode": "302" (default) | "200" (a 200 answer that still carries the header) | "none",
      "location": text; default "/BillingSurvey/frmBillingSurvey.aspx?" + the request's query.
                  Characters up to U+00FF are sent as the byte of the same value.
  }
  "billing_report": {
      "pages": [page, ...]        a page is a list of rows, a row a list of cell HTML texts;
      "page_count": n, "rows_per_page": m   (used when "pages" is absent: generated rows)
      "charset": "windows-874" (default) | any Python codec name; the Content-Type names it
      "fail_at_page": n           hang up without answering the post for page n
      "truncate_at_page": n       send the head, then half the body, then hang up
      "hold_at_page": n           keep the answer for page n until "release" is set true
      "hold_count": k             hold only the first k posts for that page (default: every one)
      "hold_seconds": s           answer a held post after s seconds all the same (30)
      "hold_trickle": false       while held, send the answer's head and then a byte of its body
                                  every 0.2 s, so that no stall bound of the client ends the wait
      "release": false
  }
Past the last page the last page is answered again, as the portal does.

Records: "bypass" {query, cookie, headers}, "billing_post" {page, fields, body, cookie,
content_type, headers}, and for a held post "billing_held" {page, cookie} when its wait begins,
then "billing_hold_ended" {page, cookie} when the fake answers it (released or timed out), or
"billing_hold_hung_up" {page, cookie} when the client hung up on a trickling answer first.
"""
import time

from .core import STATE, Response, intercept, route

BYPASS_PATH = "/BillingSurvey/bypassloginToBilling.aspx"
BILLING_PATH = "/BillingSurvey/frmBillingSurvey.aspx"
REPORT_FIELDS = ("__EVENTTARGET", "__EVENTARGUMENT", "ddContractName",
                 "wuStartDate$txtCalendar", "wuEndDate$txtCalendar")


def _header_names(request):
    return [name for name in request.headers.keys()]


@route("GET", BYPASS_PATH)
def bypass(request):
    settings = STATE.config.get("bypass") or {}
    STATE.record("bypass", query=request.raw_query, cookie=request.headers.get("Cookie"),
                 headers=_header_names(request))
    mode = str(settings.get("mode", "302"))
    location = settings.get("location", BILLING_PATH + "?" + request.raw_query)
    body = "<html><body>Redirecting to billing</body></html>"
    if mode == "none":
        return Response(body, status=200)
    status = 200 if mode == "200" else 302
    return Response(body, status=status, headers=[("location", location)])


def generated_row(page, row):
    """One survey-grid row of 21 cells; cells 5-10 and 17-19 are what the report reads."""
    tag = f"{page}-{row}"
    cells = [f"<input type='image' name='dgvServeyList$ctl{row:02d}$imbEdit' src='edit.png'>",
             f"{row}", "&nbsp;", "ว่าง", "x",
             f"<a href='#'>SV{page:03d}{row:03d}</a>",
             f"N-{tag}", f"<span>CL-{tag}</span>", f"POL {tag}", f"กข {page}{row:03d}",
             "01/10/2567", "a", "b", "c", "d", "e", "f",
             f"{page},{row:03d}.50", "&nbsp;", f"รวม {tag}", "<img src='x.png'>"]
    return cells


def _pages(settings):
    if "pages" in settings:
        return settings["pages"]
    count = int(settings.get("page_count", 3))
    per_page = int(settings.get("rows_per_page", 5))
    return [[generated_row(p, r) for r in range(1, per_page + 1)] for p in range(1, count + 1)]


def grid_page(rows, page):
    body = ["<table id='dgvServeyList' class='grid'>",
            "<tr>" + "".join(f"<th>h{i}</th>" for i in range(21)) + "</tr>"]
    for cells in rows:
        body.append("<tr>" + "".join(f"<td>{cell}</td>" for cell in cells) + "</tr>")
    # The pager row: a nested table of a few cells, as the portal shows it.
    body.append("<tr><td colspan='21'><table><tr><td>1</td><td><a href='#'>2</a></td>"
                "<td><a href='#'>3</a></td></tr></table></td></tr>")
    body.append("</table>")
    return ("<!DOCTYPE html><html><head><title>Billing Survey</title></head><body>"
            f"<form id='form1'><input type='hidden' name='page' value='{page}'>"
            + "\n".join(body) + "</form></body></html>")


@intercept("POST", BILLING_PATH)
def billing_post(request):
    fields = request.form()
    names = [name for name, _ in fields]
    values = dict(fields)
    if (values.get("__EVENTTARGET") != "dgvServeyList"
            or not values.get("__EVENTARGUMENT", "").startswith("Page$")
            or "wuStartDate$txtCalendar" not in names):
        return None
    try:
        page = int(values["__EVENTARGUMENT"][len("Page$"):])
    except ValueError:
        page = 0
    STATE.record("billing_post", page=page, fields=[list(f) for f in fields],
                 body=request.body.decode("latin-1"), cookie=request.headers.get("Cookie"),
                 content_type=request.headers.get("Content-Type"), headers=_header_names(request))
    settings = STATE.config.get("billing_report") or {}

    cookie = request.headers.get("Cookie")
    hold = False
    if settings.get("hold_at_page") == page:
        with STATE.lock:  # counted and recorded at once: two posts cannot both be the k-th
            held = len([r for r in STATE.records.get("billing_held", []) if r["page"] == page])
            hold = held < int(settings.get("hold_count", held + 1))
            if hold:
                STATE.record("billing_held", page=page, cookie=cookie)
    deadline = time.monotonic() + float(settings.get("hold_seconds", 30))

    def held_on():
        return (hold and not (STATE.config.get("billing_report") or {}).get("release")
                and time.monotonic() < deadline)

    if hold and not settings.get("hold_trickle"):
        while held_on():
            time.sleep(0.02)
        STATE.record("billing_hold_ended", page=page, cookie=cookie)

    if settings.get("fail_at_page") == page:
        response = Response(b"")
        response.raw_writer = lambda out: None  # hang up without a word
        return response

    pages = _pages(settings)
    rows = pages[min(max(page, 1), len(pages)) - 1] if pages else []
    charset = settings.get("charset", "windows-874")
    codec = {"windows-874": "cp874"}.get(charset.lower(), charset)
    encoded = grid_page(rows, page).encode(codec, "xmlcharrefreplace")

    if hold and settings.get("hold_trickle"):
        def write_slowly(out):
            try:
                out.write(b"HTTP/1.1 200 OK\r\n")
                out.write(f"Content-Type: text/html; charset={charset}\r\n".encode())
                out.write(f"Content-Length: {len(encoded)}\r\n\r\n".encode())
                sent = 0
                while held_on() and sent < len(encoded) - 1:
                    out.write(encoded[sent:sent + 1])
                    out.flush()
                    sent += 1
                    time.sleep(0.2)
                out.write(encoded[sent:])
                out.flush()
            except OSError:
                STATE.record("billing_hold_hung_up", page=page, cookie=cookie)
                return
            STATE.record("billing_hold_ended", page=page, cookie=cookie)
        response = Response(b"")
        response.raw_writer = write_slowly
        return response

    if settings.get("truncate_at_page") == page:
        def write_half(out):
            out.write(b"HTTP/1.1 200 OK\r\n")
            out.write(f"Content-Type: text/html; charset={charset}\r\n".encode())
            out.write(f"Content-Length: {len(encoded)}\r\n\r\n".encode())
            out.write(encoded[: len(encoded) // 2])
            out.flush()
        response = Response(b"")
        response.raw_writer = write_half
        return response

    return Response(encoded, content_type=f"text/html; charset={charset}")
