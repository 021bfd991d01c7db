"""The billing page's survey grid (ASP.NET DataGrid "dgvServeyList"), its pager and the image
editor ("dtgEditImage"), as the upload and removal jobs operate them.

A row's edit button opens the edit form in the grid's place; its "Image" link opens the image
view beside the grid. Both are the editor "dtgEditImage" (rows ctl02 to ctl07: file input, date,
tax invoice, and a delete box beside each stored image) with the save button "bntok", which posts
the files (multipart) and raises an alert on the page that follows. A page post-back or a save
takes the grid out of the document until the answer arrives, as a progress panel would.

The grid is a piece of the billing page: the billing page asks for it through the hook
"billing_grid_html"; post-backs of the grid, its rows and the editor are answered here.
/BillingSurvey/frmSurveyGrid.aspx shows the grid alone, without login (for tests of the grid steps).

Scenario settings (STATE.config):
  grid_pages                 list of pages, each a list of entries; an entry is a survey number
                             (no images) or {"survey": S, "images": n, "disabled": [row indexes
                             0..5 whose delete box is disabled], "nested": bool, "image_text": text
                             shown instead of "Image"}
  grid_page_buttons          page numbers in the pager's window (10); as ASP.NET's pager, an ellipsis
                             link "..." after the window posts back the first page past it, and one
                             before a later window posts back the last page of the window before
  grid_top_pager             also show the pager above the header, as ASP.NET can (false)
  grid_data_cells            cells of a data row, nested ones included (22; fewer than 20 makes the
                             rows no data rows to the jobs)
  grid_pager_stuck           a page post-back shows the same page again (false)
  grid_pager_shows           {"N": M}: the post-back for page N shows page M instead ({})
  grid_editor_rows           rows of the image editor (6: ctl02 to ctl07)
  grid_editor_delay_ms       the answer to opening an editor is held this long (0)
  grid_page_render_delay_ms  after a page post-back the grid appears this late (0)
  grid_save_alert            text of the alert raised after a save ("" for none)

Records: "grid_page" {page, shown}, "grid_editor" {survey, page, row, via},
"grid_upload" {survey, rows: [{row, file: {name, size, sha256} or null, date, taxInvoice}]},
"grid_delete" {survey, rows: [row names]}.
"""
import email.parser
import email.policy
import hashlib
import html
import re
import time

from .core import INTERCEPTS, ROUTES, STATE, Response, call_hook, hook, route

BILLING_PATH = "/BillingSurvey/frmBillingSurvey.aspx"
STANDALONE_PATH = "/BillingSurvey/frmSurveyGrid.aspx"  # the grid alone, for tests of the grid steps
GRID_MARKER = "dgvServeyList$hfPageShown"

DEFAULTS = {
    "grid_pages": [["S0001", "S0002"]],
    "grid_page_buttons": 10,
    "grid_top_pager": False,
    "grid_data_cells": 22,
    "grid_pager_stuck": False,
    "grid_pager_shows": {},
    "grid_editor_rows": 6,
    "grid_editor_delay_ms": 0,
    "grid_page_render_delay_ms": 0,
    "grid_save_alert": "บันทึกข้อมูลเรียบร้อยแล้ว",
}


def setting(name):
    return STATE.config.get(name, DEFAULTS[name])


def esc(text):
    return html.escape(str(text), quote=True)


def make_entry(raw):
    if isinstance(raw, str):
        raw = {"survey": raw}
    images = int(raw.get("images", 0))
    disabled = set(raw.get("disabled", []))
    slots = [None] * setting("grid_editor_rows")
    for i in range(min(images, len(slots))):
        slots[i] = {"name": f"bill-{i + 1}.jpg", "disabled": i in disabled}
    return {"survey": raw["survey"], "slots": slots, "nested": bool(raw.get("nested", False)),
            "image_text": raw.get("image_text")}


def grid_state(request):
    """The grid of this session: its data (changed by saves), page shown and open editor."""
    with STATE.lock:
        grid = request.session.get("grid")
        if grid is None:
            grid = {"pages": [[make_entry(e) for e in page] for page in setting("grid_pages")],
                    "page": 0, "editor": None, "render_delay": 0, "alert": None}
            request.session["grid"] = grid
        return grid


def has_images(entry):
    return any(slot is not None for slot in entry["slots"])


# ---- rendering -------------------------------------------------------------------------------

def data_row(entry, ctl, index):
    total = max(17, int(setting("grid_data_cells")))
    cells = {}
    cells[0] = f'<td><input type="checkbox" name="dgvServeyList$ctl{ctl}$chkSelect"></td>'
    cells[1] = f"<td>N{index + 1:05d}</td>"
    cells[5] = f'<td> {esc(entry["survey"])} </td>'
    if has_images(entry):
        text = entry["image_text"] if entry["image_text"] is not None else "Image"
        cells[15] = (f'<td> <a id="dgvServeyList_ctl{ctl}_lbShowImage" '
                     f"href=\"javascript:__doPostBack('dgvServeyList$ctl{ctl}$lbShowImage','')\">"
                     f" {esc(text)} </a> </td>")
    else:
        cells[15] = "<td>&nbsp;</td>"
    cells[16] = (f'<td><input type="submit" name="dgvServeyList$ctl{ctl}$btnEditImage" '
                 f'id="dgvServeyList_ctl{ctl}_btnEditImage" value="แก้ไขรูป"></td>')
    out = []
    i = 0
    while i < total:
        if i == 2 and entry["nested"]:
            # A cell holding a small table of two cells: all three count as cells of the row.
            out.append("<td><table><tbody><tr><td>CL-1</td><td>PL-2</td></tr></tbody></table></td>")
            i += 3
            continue
        out.append(cells.get(i, f"<td>c{i}</td>"))
        i += 1
    return "<tr>" + "".join(out) + "</tr>"


def pager_row(page, count, colspan):
    buttons = max(1, int(setting("grid_page_buttons")))
    first = (page // buttons) * buttons  # 0-based first page of the window shown
    last = min(count, first + buttons)
    cells = []
    if first > 0:
        cells.append(f"<td><a href=\"javascript:__doPostBack('dgvServeyList','Page${first}')\">...</a></td>")
    for p in range(first, last):
        if p == page:
            cells.append(f"<td><span>{p + 1}</span></td>")
        else:
            cells.append(f"<td><a href=\"javascript:__doPostBack('dgvServeyList','Page${p + 1}')\">{p + 1}</a></td>")
    if last < count:
        cells.append(f"<td><a href=\"javascript:__doPostBack('dgvServeyList','Page${last + 1}')\">...</a></td>")
    return (f'<tr class="pager"><td colspan="{colspan}"><table border="0"><tbody><tr>'
            + "".join(cells) + "</tr></tbody></table></td></tr>")


def grid_table(grid):
    pages = grid["pages"]
    page = min(grid["page"], max(0, len(pages) - 1))
    entries = pages[page] if pages else []
    colspan = max(20, int(setting("grid_data_cells")))
    rows = []
    if setting("grid_top_pager") and len(pages) > 1:
        rows.append(pager_row(page, len(pages), colspan))
    header = "".join(f"<th>h{i}</th>" for i in range(colspan))
    rows.append(f'<tr class="header">{header}</tr>')
    for index, entry in enumerate(entries):
        rows.append(data_row(entry, f"{index + 2:02d}", index))
    if len(pages) > 1:
        rows.append(pager_row(page, len(pages), colspan))
    return '<table id="dgvServeyList" border="1"><tbody>' + "".join(rows) + "</tbody></table>"


def editor_table(grid):
    editor = grid["editor"]
    if editor is None:
        return ""
    entry = grid["pages"][editor["page"]][editor["index"]]
    rows = ['<tr><th>รูป</th><th>ไฟล์</th><th>วันที่</th><th>เลขที่ใบกำกับภาษี</th><th>ลบ</th></tr>']
    for i, slot in enumerate(entry["slots"]):
        ctl = f"{i + 2:02d}"
        prefix = f"dtgEditImage$ctl{ctl}$"
        ident = f"dtgEditImage_ctl{ctl}_"
        delete = ""
        if slot is not None:
            disabled = " disabled" if slot["disabled"] else ""
            delete = f'<input type="checkbox" name="{prefix}chkDel" id="{ident}chkDel"{disabled}> {esc(slot["name"])}'
        rows.append(
            f"<tr><td>{i + 1}</td>"
            f'<td><input type="file" name="{prefix}Browsepath" id="{ident}Browsepath"></td>'
            f'<td><input type="text" name="{prefix}txtcreatedate" id="{ident}txtcreatedate"></td>'
            f'<td><input type="text" name="{prefix}txtTaxInvoiceNo" id="{ident}txtTaxInvoiceNo"></td>'
            f"<td>{delete}</td></tr>")
    return (f'<div id="editorPanel"><p>แก้ไขรูปของ {esc(entry["survey"])}</p>'
            '<table id="dtgEditImage"><tbody>' + "".join(rows) + "</tbody></table>"
            '<input type="submit" name="bntok" id="bntok" value="บันทึก">'
            # The editor posts files: the page's form must send multipart while it is shown.
            "<script>(function () { var t = document.getElementById('dtgEditImage');"
            " var f = t && t.closest('form'); if (f) f.enctype = 'multipart/form-data'; })();</script></div>")


POSTBACK_FALLBACK = """<script>
if (typeof window.__doPostBack !== 'function') {
  window.__doPostBack = function (target, argument) {
    var form = document.forms['form1'] || document.forms[0];
    ['__EVENTTARGET', '__EVENTARGUMENT'].forEach(function (name) {
      if (!form.elements[name]) {
        var input = document.createElement('input');
        input.type = 'hidden'; input.name = name; form.appendChild(input);
      }
    });
    form.elements['__EVENTTARGET'].value = target;
    form.elements['__EVENTARGUMENT'].value = argument;
    form.submit();
  };
}
</script>"""


# While a page post-back or a save is on its way the grid is taken away, as a portal that shows a
# progress panel does: the next grid in the document is the one of the answer.
GRID_BUSY = """<script>
(function () {
  function busy() {
    var grid = document.getElementById('dgvServeyList');
    if (!grid) return;
    var note = document.createElement('div');
    note.textContent = 'กำลังโหลด...';
    grid.replaceWith(note);
  }
  var original = window.__doPostBack;
  if (typeof original === 'function' && !original.gridBusy) {
    var wrapped = function (target, argument) {
      if (target === 'dgvServeyList') busy();
      return original.apply(this, arguments);
    };
    wrapped.gridBusy = true;
    window.__doPostBack = wrapped;
  }
  var save = document.getElementById('bntok');
  if (save) save.addEventListener('click', busy);
})();
</script>"""


@hook("billing_grid_html")
def billing_grid_html(request):
    grid = grid_state(request)
    body = editor_table(grid)
    # The edit form takes the grid's place; the image view shows beside the grid.
    editing = grid["editor"] is not None and grid["editor"]["via"] == "edit"
    table = "" if editing else grid_table(grid)
    delay = grid.pop("render_delay", 0)
    if delay:
        # The grid arrives late (a slow partial render): it is absent from the document until then.
        body += ('<div id="gridSlot">กำลังโหลด...</div><template id="gridLater">' + table + "</template>"
                 f"<script>setTimeout(function () {{ var s = document.getElementById('gridSlot');"
                 f" s.replaceWith(document.getElementById('gridLater').content.cloneNode(true)); }}, {int(delay)});</script>")
    else:
        body += table
    # Every post of a page that shows the grid carries it; the billing report's own posts (five
    # fields, made outside the browser) do not.
    body += f'<input type="hidden" name="{GRID_MARKER}" value="{grid["page"] + 1}">'
    body += POSTBACK_FALLBACK + GRID_BUSY
    alert = grid.pop("alert", None)
    if alert:
        body += f"<script>setTimeout(function () {{ alert({esc_js(alert)}); }}, 0);</script>"
    return body


def esc_js(text):
    import json
    return json.dumps(text).replace("<", "\\u003c")


# ---- post-backs ------------------------------------------------------------------------------

def decode_text(payload):
    """A posted text: UTF-8 from the grid alone, windows-874 from the billing page."""
    try:
        return payload.decode("utf-8")
    except UnicodeDecodeError:
        return payload.decode("cp874", "replace")


def parse_fields(request):
    """The posted fields (name -> list of values) and files (name -> (filename, bytes))."""
    ctype = request.headers.get("Content-Type", "")
    fields, files = {}, {}
    if ctype.startswith("multipart/form-data"):
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + request.body)
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            if name is None:
                continue
            filename = part.get_filename()
            payload = part.get_payload(decode=True) or b""
            if filename is not None:
                files[name] = (filename, payload)
            else:
                fields.setdefault(name, []).append(decode_text(payload))
    else:
        for name, value in request.form():
            fields.setdefault(name, []).append(value)
    return fields, files


def first(fields, name):
    values = fields.get(name)
    return values[0] if values else ""


def handle_post(request):
    """Applies a post-back of the grid or the editor; False when the post is not one of them."""
    fields, files = parse_fields(request)
    if GRID_MARKER not in fields:
        return False
    target = first(fields, "__EVENTTARGET")
    argument = first(fields, "__EVENTARGUMENT")
    grid = grid_state(request)
    edit = next((m for m in (re.fullmatch(r"dgvServeyList\$ctl(\d+)\$btnEditImage", n) for n in fields) if m), None)
    show = re.fullmatch(r"dgvServeyList\$ctl(\d+)\$lbShowImage", target)

    if "bntok" in fields:
        save_editor(grid, fields, files)
        return True
    if target == "dgvServeyList" and argument.startswith("Page$"):
        wanted = int(argument[len("Page$"):]) - 1
        shown = grid["page"] if setting("grid_pager_stuck") else wanted
        redirect = setting("grid_pager_shows").get(str(wanted + 1))
        if redirect is not None:
            shown = int(redirect) - 1
        shown = max(0, min(shown, len(grid["pages"]) - 1))
        STATE.record("grid_page", page=wanted + 1, shown=shown + 1)
        with STATE.lock:
            grid["page"] = shown
            grid["editor"] = None
            grid["render_delay"] = int(setting("grid_page_render_delay_ms"))
        return True
    if edit or show:
        ctl = int((edit or show).group(1))
        index = ctl - 2
        entries = grid["pages"][grid["page"]]
        if not 0 <= index < len(entries):
            return True  # a stale row: the page comes back unchanged
        STATE.record("grid_editor", survey=entries[index]["survey"], page=grid["page"] + 1,
                     row=f"ctl{ctl:02d}", via="edit" if edit else "image")
        delay = int(setting("grid_editor_delay_ms"))
        if delay:
            time.sleep(delay / 1000.0)
        with STATE.lock:
            grid["editor"] = {"page": grid["page"], "index": index, "via": "edit" if edit else "image"}
        return True
    return False


def save_editor(grid, fields, files):
    editor = grid["editor"]
    if editor is None:
        return
    entry = grid["pages"][editor["page"]][editor["index"]]
    rows, deleted = [], []
    for i in range(len(entry["slots"])):
        ctl = f"{i + 2:02d}"
        prefix = f"dtgEditImage$ctl{ctl}$"
        name, data = files.get(prefix + "Browsepath", ("", b""))
        upload = None
        if name:
            upload = {"name": name, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
        rows.append({"row": f"ctl{ctl}", "file": upload, "date": first(fields, prefix + "txtcreatedate"),
                     "taxInvoice": first(fields, prefix + "txtTaxInvoiceNo")})
        if fields.get(prefix + "chkDel") and entry["slots"][i] is not None and not entry["slots"][i]["disabled"]:
            deleted.append(f"ctl{ctl}")
    with STATE.lock:
        for i, row in enumerate(rows):
            if row["file"]:
                entry["slots"][i] = {"name": row["file"]["name"], "disabled": False}
        for row in deleted:
            entry["slots"][int(row[3:]) - 2] = None
        grid["editor"] = None
        grid["alert"] = setting("grid_save_alert") or None
    if any(row["file"] for row in rows):
        STATE.record("grid_upload", survey=entry["survey"], rows=rows)
    if deleted:
        STATE.record("grid_delete", survey=entry["survey"], rows=deleted)


def render_billing_page(request):
    page = call_hook("billing_page_html", request, default=None)
    if page is not None:
        return page if isinstance(page, Response) else Response(page)
    return ROUTES[("GET", BILLING_PATH)](request)


def billing_postback(request):
    if not handle_post(request):
        return None
    return render_billing_page(request)


# Tried first: other modules answer posts to the same page by looser tests.
INTERCEPTS.setdefault(("POST", BILLING_PATH), []).insert(0, billing_postback)


# ---- the grid alone (test tooling, not a portal page) ------------------------------------------

def standalone_page(request):
    return Response('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Survey grid</title></head><body>'
                    f'<form id="form1" method="post" action="{STANDALONE_PATH}">'
                    '<input type="hidden" name="__EVENTTARGET" id="__EVENTTARGET" value="">'
                    '<input type="hidden" name="__EVENTARGUMENT" id="__EVENTARGUMENT" value="">'
                    + billing_grid_html(request) + "</form></body></html>")


@route("GET", STANDALONE_PATH)
def standalone_get(request):
    return standalone_page(request)


@route("POST", STANDALONE_PATH)
def standalone_post(request):
    handle_post(request)
    return standalone_page(request)
