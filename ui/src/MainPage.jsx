import { useEffect, useRef, useState } from 'react';
import { invoke, listen, openDialog, saveDialog, localFileUrl } from './bridge.js';
import {
  INPUT_STYLE,
  LABEL_STYLE,
  MAX_IMAGES,
  appendImages,
  buddhistDate,
  classifyLogLine,
  displayName,
  errorText,
  isImagePath,
  isWorkbookPath,
  keptOrFirst,
  tooltipPosition,
} from './rules.js';

const ICON_PROPS = {
  width: 16,
  height: 16,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.5,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
};

export const TABS = [
  {
    key: 'generate',
    label: 'สร้างรายการบิลลิ่ง',
    help: 'ดึงข้อมูลบิลลิ่งจากระบบ Vorta ตามช่วงวันที่ที่กำหนด แล้วส่งออกเป็นไฟล์ Excel (.xlsx)',
    icon: (
      <svg {...ICON_PROPS}>
        <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
        <path d="M14 3v5h5" />
        <path d="M9 13h6M9 17h6" />
      </svg>
    ),
  },
  {
    key: 'upload',
    label: 'อัปโหลด',
    help: 'อัปโหลดรูปบิลลิ่งไปยังระบบ Vorta โดยอ่านเลขสำรวจจากไฟล์ Excel แล้วอัปโหลดรูปที่เลือกให้แต่ละรายการอัตโนมัติ',
    icon: (
      <svg {...ICON_PROPS}>
        <path d="M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3" />
        <path d="M12 15V4M7.5 8.5 12 4l4.5 4.5" />
      </svg>
    ),
  },
  {
    key: 'remove',
    label: 'ลบรูปภาพ',
    help: 'ลบรูปภาพที่อัปโหลดแล้วออกจากระบบ Vorta โดยอ่านเลขสำรวจจากไฟล์ Excel แล้วลบรูปทั้งหมดของรายการนั้นอัตโนมัติ',
    icon: (
      <svg {...ICON_PROPS}>
        <path d="M4 7h16M10 4h4a1 1 0 0 1 1 1v2H9V5a1 1 0 0 1 1-1z" />
        <path d="M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12" />
        <path d="M10 11v6M14 11v6" />
      </svg>
    ),
  },
];

const WORKBOOK_DIALOG = () => ({ filters: [{ name: 'Excel', extensions: ['xlsx', 'xls'] }] });
const BILLING_SAVE_DIALOG = () => ({
  defaultPath: 'billing.xlsx',
  filters: [{ name: 'Excel', extensions: ['xlsx'] }],
});
const IMAGE_DIALOG = () => ({
  multiple: true,
  filters: [{ name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'bmp', 'gif', 'webp'] }],
});

const CHECKBOX_STYLE = 'w-3.5 h-3.5 rounded border-slate-300 accent-blue-600';
const SMALL_BUTTON_STYLE =
  'px-3 py-2 bg-slate-100 hover:bg-slate-200 text-xs font-medium text-slate-600 rounded-lg whitespace-nowrap transition-all disabled:opacity-50';
const START_BUTTON_BASE =
  'flex-1 py-2.5 whitespace-nowrap text-white font-bold text-sm rounded-lg shadow-md transition-all disabled:opacity-50 disabled:cursor-not-allowed';
const BLUE_START_STYLE = `${START_BUTTON_BASE} bg-gradient-to-r from-blue-600 to-blue-700 hover:from-blue-700 hover:to-blue-800 shadow-blue-500/20`;
const ORANGE_START_STYLE = `${START_BUTTON_BASE} bg-gradient-to-r from-orange-500 to-orange-600 hover:from-orange-600 hover:to-orange-700 shadow-orange-500/20`;
const STOP_BUTTON_STYLE =
  'px-4 py-2.5 whitespace-nowrap bg-red-50 hover:bg-red-100 text-red-600 text-sm font-medium rounded-lg transition-all disabled:opacity-30 disabled:cursor-not-allowed';
const CARD_EDGE = 'bg-white border border-slate-200/80 shadow-sm';

const LOG_CLASS_STYLE = {
  error: 'text-red-400',
  done: 'text-emerald-400 font-semibold',
  '': 'text-terminal-text',
};

export function HelpBadge({ text }) {
  const [tooltip, setTooltip] = useState(null);

  function showTooltip(element) {
    setTooltip(tooltipPosition(element.getBoundingClientRect(), window.innerWidth));
  }

  return (
    <span
      data-testid="help-badge"
      className="inline-flex items-center justify-center w-4 h-4 ml-1.5 shrink-0 rounded-full bg-white/20 hover:bg-white/40 text-[10px] font-bold cursor-help transition-colors"
      onMouseEnter={(e) => showTooltip(e.currentTarget)}
      onMouseLeave={() => setTooltip(null)}
      onClick={(e) => {
        e.stopPropagation();
        showTooltip(e.currentTarget);
      }}
    >
      ?
      {tooltip && (
        <span
          role="tooltip"
          className="help-tooltip block w-60 bg-slate-800 text-white text-xs font-normal leading-relaxed tracking-normal normal-case text-left whitespace-normal px-3 py-2 rounded-lg shadow-lg"
          style={{ top: `${tooltip.top}px`, left: `${tooltip.left}px` }}
        >
          {text}
        </span>
      )}
    </span>
  );
}

function HeaderIcon() {
  return (
    <svg
      width="20"
      height="20"
      viewBox="0 0 24 24"
      fill="none"
      stroke="white"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M9 4H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2h-2" />
      <rect x="9" y="2.5" width="6" height="3.5" rx="1" />
      <path d="M9 11h.01M12 11h3M9 15h.01M12 15h3" />
    </svg>
  );
}

export default function MainPage() {
  const [activeTab, setActiveTab] = useState('generate');
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState('พร้อม');
  const [logEntries, setLogEntries] = useState([]);
  const logBoxRef = useRef(null);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [contractValue, setContractValue] = useState('');
  const [contracts, setContracts] = useState([]);
  const [contractsLoading, setContractsLoading] = useState(false);
  const [headless, setHeadless] = useState(false);
  const [uploadDate, setUploadDate] = useState('');
  const [taxInvoice, setTaxInvoice] = useState('');
  const [uploadExcelPath, setUploadExcelPath] = useState('');
  const [imagePaths, setImagePaths] = useState([]);
  const [dragOver, setDragOver] = useState(false);
  const [selectedImage, setSelectedImage] = useState(null);
  const [removeExcelPath, setRemoveExcelPath] = useState('');
  const [billingStart, setBillingStart] = useState('01/12/2567');
  const [billingEnd, setBillingEnd] = useState('31/12/2568');

  // True from the moment a job run passes its checks until its command answers, covering the
  // save dialog and the credential save during which `running` is still off.
  const jobBusyRef = useRef(false);

  const slotSetters = { uploadExcelPath: setUploadExcelPath, removeExcelPath: setRemoveExcelPath };

  // ---- mount step 1: the "log" subscription, once for the page's life ----
  useEffect(() => {
    function onLogLine(event) {
      const line = event.payload;
      const cls = classifyLogLine(line);
      setLogEntries((entries) => [...entries, { msg: line, cls }]);
      setStatus(line);
    }
    const subscription = listen('log', onLogLine);
    subscription.catch(() => {});
    return () => {
      subscription.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  // ---- mount step 2: start-up reads; replies apply whenever they arrive ----
  useEffect(() => {
    invoke('load_config', {})
      .then((config) => {
        setRemember(config.remember);
        setHeadless(config.headless);
        if (config.remember) {
          return invoke('load_credentials', {}).then((saved) => {
            if (saved) {
              setUsername(saved.username);
              setPassword(saved.password);
            }
          });
        }
        return undefined;
      })
      .catch(() => {});
    invoke('get_cached_contracts', {})
      .then((list) => {
        if (Array.isArray(list) && list.length > 0) {
          setContracts(list);
          setContractValue(list[0].value);
          setStatus(`โหลดแล้ว ${list.length} รายการ (แคช)`);
        }
      })
      .catch(() => {});
  }, []);

  // ---- mount step 3: file-drag subscriptions, renewed whenever the tab changes ----
  useEffect(() => {
    function onDragDrop(event) {
      const paths = Array.isArray(event.payload?.paths) ? event.payload.paths : [];
      setDragOver(false);
      const workbook = paths.find(isWorkbookPath);
      if (workbook !== undefined) {
        acceptExcel(workbook, activeTab === 'remove' ? 'removeExcelPath' : 'uploadExcelPath');
      }
      const images = paths.filter(isImagePath);
      if (images.length > 0) {
        setImagePaths((list) => appendImages(list, images));
        setStatus(`เพิ่ม ${images.length} รูป`);
      }
    }
    const subscriptions = [
      listen('drag-drop', onDragDrop),
      listen('drag-over', () => setDragOver(true)),
      listen('drag-leave', () => setDragOver(false)),
    ];
    for (const s of subscriptions) s.catch(() => {});
    return () => {
      for (const s of subscriptions) s.then((unlisten) => unlisten()).catch(() => {});
    };
    // acceptExcel only uses setters and the bridge, so the copy captured here stays valid.
  }, [activeTab]);

  // ---- mount step 4: keep the newest log line in view ----
  useEffect(() => {
    const box = logBoxRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [logEntries]);

  // ---- credentials card ----
  async function onRememberToggle(checked) {
    setRemember(checked);
    try {
      await invoke('save_config', { config: { remember: checked, headless } });
    } catch {
      // A settings save fails silently; the next start shows the stored state.
      return;
    }
    try {
      if (checked) {
        if (username !== '' && password !== '') {
          await invoke('save_credentials', { username, password });
        }
      } else {
        await invoke('delete_credentials', {});
      }
    } catch (err) {
      // The keyring refused: the clerk must know the credentials are not (or still) kept.
      setStatus(`ล้มเหลว: ${errorText(err)}`);
    }
  }

  function onHeadlessToggle(checked) {
    setHeadless(checked);
    invoke('save_config', { config: { remember, headless: checked } }).catch(() => {});
  }

  async function loadContracts() {
    if (contractsLoading || running) return;
    if (username === '' || password === '') {
      setStatus('กรุณากรอก Username และ Password ก่อน');
      return;
    }
    setContractsLoading(true);
    setStatus('กำลังโหลดรายชื่อ...');
    try {
      const list = await invoke('fetch_contracts', { username, password });
      const entries = Array.isArray(list) ? list : [];
      setContracts(entries);
      // The job must use the insurer the select shows: a kept value missing from the new list
      // gives way to the first entry (or to none for an empty list).
      setContractValue((kept) => keptOrFirst(kept, entries));
      setStatus(`โหลดแล้ว ${entries.length} รายการ`);
    } catch (err) {
      setStatus(`โหลดรายชื่อไม่สำเร็จ: ${errorText(err)}`);
    }
    setContractsLoading(false);
  }

  // ---- workbook choice and check ----
  async function acceptExcel(path, slot) {
    const setSlot = slotSetters[slot];
    try {
      const count = await invoke('validate_excel', { path });
      setSlot(path);
      setStatus(`ไฟล์ Excel: ${displayName(path)} (${count} รายการ)`);
    } catch (err) {
      setSlot('');
      setStatus(`ไฟล์ Excel ไม่ถูกต้อง: ${errorText(err)}`);
    }
  }

  async function browseExcel(slot) {
    let chosen;
    try {
      chosen = await openDialog(WORKBOOK_DIALOG());
    } catch {
      return;
    }
    if (chosen === null || chosen === undefined) return;
    await acceptExcel(chosen, slot);
  }

  function fillToday() {
    setUploadDate(buddhistDate(new Date()));
  }

  // ---- job runs ----
  async function saveCredentialsIfRemembered() {
    if (remember && username !== '' && password !== '') {
      await invoke('save_credentials', { username, password });
    }
  }

  async function runJob({ checks, needsOutput, command, buildConfig, startText, successText }) {
    if (running || jobBusyRef.current) return;
    for (const [failed, text] of checks) {
      if (failed) {
        setStatus(text);
        return;
      }
    }
    jobBusyRef.current = true;
    try {
      let outputPath;
      if (needsOutput) {
        try {
          outputPath = await saveDialog(BILLING_SAVE_DIALOG());
        } catch {
          return;
        }
        if (outputPath === null || outputPath === undefined) return;
      }
      try {
        await saveCredentialsIfRemembered();
      } catch (err) {
        // No job without the credentials the user asked to keep, and never silently.
        setStatus(`ล้มเหลว: ${errorText(err)}`);
        return;
      }
      setRunning(true);
      setLogEntries([]);
      setStatus(startText);
      try {
        const result = await invoke(command, { config: buildConfig(outputPath) });
        if (result && result.success) setStatus(successText(result.count));
        else setStatus(`ล้มเหลว: ${result ? result.error : ''}`);
      } catch (err) {
        setStatus(`ล้มเหลว: ${errorText(err)}`);
      }
      setRunning(false);
    } finally {
      jobBusyRef.current = false;
    }
  }

  const NO_CONTRACT = 'กรุณาเลือกบริษัทประกันภัย';

  function runBilling() {
    return runJob({
      checks: [[contractValue === '', NO_CONTRACT]],
      needsOutput: true,
      command: 'generate_billing',
      buildConfig: (outputPath) => ({
        username,
        password,
        contractValue,
        startDate: billingStart,
        endDate: billingEnd,
        outputPath,
        headless,
      }),
      startText: 'กำลังสร้างรายการบิลลิ่ง...',
      successText: (n) => `เสร็จสิ้น! ส่งออก ${n} แถว`,
    });
  }

  function runUpload() {
    return runJob({
      checks: [
        [
          uploadExcelPath === '' || imagePaths.length === 0,
          'กรุณาเลือกไฟล์ Excel และรูปภาพอย่างน้อย 1 รูป',
        ],
        [contractValue === '', NO_CONTRACT],
      ],
      command: 'start_upload',
      buildConfig: () => ({
        username,
        password,
        date: uploadDate,
        taxInvoice,
        excelPath: uploadExcelPath,
        imagePaths: [...imagePaths],
        contractValue,
        headless,
      }),
      startText: 'กำลังเริ่มอัปโหลด...',
      successText: (n) => `เสร็จสิ้น! อัปโหลด ${n} รายการ`,
    });
  }

  function runRemove() {
    return runJob({
      checks: [
        [removeExcelPath === '', 'กรุณาเลือกไฟล์ Excel ที่มีเลขสำรวจ'],
        [contractValue === '', NO_CONTRACT],
      ],
      command: 'start_remove',
      buildConfig: () => ({
        username,
        password,
        excelPath: removeExcelPath,
        contractValue,
        headless,
      }),
      startText: 'กำลังเริ่มลบรูปภาพ...',
      successText: (n) => `เสร็จสิ้น! ลบรูปจาก ${n} รายการ`,
    });
  }

  async function stopJob() {
    try {
      await invoke('stop_upload', {});
    } catch {
      return;
    }
    setStatus('กำลังหยุด...');
  }

  // ---- log panel ----
  function clearLog() {
    setLogEntries([]);
  }

  // ---- image list ----
  async function addImages() {
    let answer;
    try {
      answer = await openDialog(IMAGE_DIALOG());
    } catch {
      return;
    }
    if (answer === null || answer === undefined) return;
    const added = Array.isArray(answer) ? answer : [answer];
    setImagePaths((list) => appendImages(list, added));
  }

  function clearImages() {
    setImagePaths([]);
    setSelectedImage(null);
  }

  function clickImage(i) {
    if (selectedImage === null) {
      setSelectedImage(i);
      return;
    }
    if (selectedImage !== i) {
      const from = selectedImage;
      setImagePaths((list) => {
        if (from >= list.length || i >= list.length) return list;
        const next = [...list];
        [next[from], next[i]] = [next[i], next[from]];
        return next;
      });
    }
    setSelectedImage(null);
  }

  function moveImage(i, j) {
    if (j < 0 || j >= imagePaths.length) return;
    setImagePaths((list) => {
      const next = [...list];
      [next[i], next[j]] = [next[j], next[i]];
      return next;
    });
    setSelectedImage(j);
  }

  function removeImage(i) {
    setImagePaths((list) => list.filter((_, k) => k !== i));
    setSelectedImage(null);
  }

  // ---- rendering ----
  const excelRowStyle = `flex gap-2${dragOver ? ' ring-2 ring-blue-500/30 rounded-lg' : ''}`;

  function excelRow(path, slot) {
    return (
      <div className={excelRowStyle} data-testid={`excel-row-${slot}`}>
        <input
          type="text"
          readOnly
          value={path}
          placeholder="ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู"
          className={`${INPUT_STYLE} flex-1`}
        />
        <button type="button" className={SMALL_BUTTON_STYLE} onClick={() => browseExcel(slot)}>
          เรียกดู
        </button>
      </div>
    );
  }

  function jobButtons(label, style, onStart) {
    return (
      <div className="flex gap-2">
        <button type="button" className={style} disabled={running} onClick={onStart}>
          {label}
        </button>
        <button type="button" className={STOP_BUTTON_STYLE} disabled={!running} onClick={stopJob}>
          หยุด
        </button>
      </div>
    );
  }

  const generatePanel = (
    <div className="flex flex-col gap-4">
      <div className="grid grid-cols-2 gap-3">
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="billing-start">
            วันที่เริ่ม (วว/ดด/ปปปป พ.ศ.)
          </label>
          <input
            id="billing-start"
            type="text"
            className={INPUT_STYLE}
            value={billingStart}
            onChange={(e) => setBillingStart(e.target.value)}
          />
        </div>
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="billing-end">
            วันที่สิ้นสุด (วว/ดด/ปปปป พ.ศ.)
          </label>
          <input
            id="billing-end"
            type="text"
            className={INPUT_STYLE}
            value={billingEnd}
            onChange={(e) => setBillingEnd(e.target.value)}
          />
        </div>
      </div>
      {jobButtons('สร้าง billing.xlsx', BLUE_START_STYLE, runBilling)}
    </div>
  );

  const imagesSection = (
    <div>
      <div className="flex items-center justify-between mb-2">
        <span className={LABEL_STYLE}>{`รูปบิลลิ่ง (${imagePaths.length}/6)`}</span>
        <div className="flex gap-1.5">
          <button
            type="button"
            className="px-2.5 py-1 whitespace-nowrap bg-slate-100 hover:bg-slate-200 text-[11px] font-medium text-slate-600 rounded-md transition-all disabled:opacity-50"
            disabled={imagePaths.length >= MAX_IMAGES}
            onClick={addImages}
          >
            เพิ่มรูป
          </button>
          {imagePaths.length > 0 && (
            <button
              type="button"
              className="px-2.5 py-1 whitespace-nowrap bg-red-50 hover:bg-red-100 text-[11px] font-medium text-red-500 rounded-md transition-all"
              onClick={clearImages}
            >
              ล้าง
            </button>
          )}
        </div>
      </div>
      <div
        data-testid="drop-zone"
        className={`border-2 border-dashed rounded-xl p-3 min-h-[80px] flex flex-wrap gap-2 transition-all duration-150 ${
          dragOver ? 'border-blue-400 bg-blue-50/50' : 'border-slate-200 bg-slate-50/50'
        }`}
      >
        {imagePaths.length === 0 ? (
          <p className="w-full text-center text-xs text-slate-400 py-5">
            ลากรูปมาที่นี่ หรือกด เพิ่มรูป (สูงสุด 6 รูป)
          </p>
        ) : (
          imagePaths.map((path, i) => (
            <div
              key={`${i}:${path}`}
              data-testid="thumb"
              className={`group relative w-20 h-20 shrink-0 rounded-lg border-2 overflow-hidden cursor-pointer transition-all duration-150 ${
                selectedImage === i
                  ? 'border-blue-500 shadow-lg shadow-blue-500/20 scale-105'
                  : 'border-slate-200 hover:border-slate-300'
              }`}
              onClick={() => clickImage(i)}
            >
              <img src={localFileUrl(path)} alt={`รูป ${i + 1}`} className="w-full h-full object-cover" />
              <span className="absolute top-1 left-1 w-5 h-5 rounded-full bg-blue-600 text-white text-[9px] font-bold flex items-center justify-center shadow-sm">
                {i + 1}
              </span>
              <button
                type="button"
                className="absolute top-1 right-1 w-5 h-5 rounded-full bg-red-500 text-white text-[9px] flex items-center justify-center opacity-0 group-hover:opacity-100 transition-opacity duration-150"
                onClick={(e) => {
                  e.stopPropagation();
                  removeImage(i);
                }}
              >
                x
              </button>
              {i > 0 && (
                <button
                  type="button"
                  className="absolute left-0.5 top-1/2 -translate-y-1/2 w-5 h-5 rounded-full bg-black/50 text-white text-[10px] flex items-center justify-center opacity-0 group-hover:opacity-100 transition-opacity duration-150"
                  onClick={(e) => {
                    e.stopPropagation();
                    moveImage(i, i - 1);
                  }}
                >
                  {'<'}
                </button>
              )}
              {i < imagePaths.length - 1 && (
                <button
                  type="button"
                  className="absolute right-0.5 top-1/2 -translate-y-1/2 w-5 h-5 rounded-full bg-black/50 text-white text-[10px] flex items-center justify-center opacity-0 group-hover:opacity-100 transition-opacity duration-150"
                  onClick={(e) => {
                    e.stopPropagation();
                    moveImage(i, i + 1);
                  }}
                >
                  {'>'}
                </button>
              )}
              <span className="absolute bottom-0 inset-x-0 bg-black/60 text-white text-[8px] px-1 truncate">
                {displayName(path)}
              </span>
            </div>
          ))
        )}
      </div>
    </div>
  );

  const uploadPanel = (
    <div className="flex flex-col gap-4">
      <div className="grid grid-cols-2 gap-3">
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="upload-date">
            วันที่ (วว/ดด/ปปปป พ.ศ.)
          </label>
          <div className="flex gap-2">
            <input
              id="upload-date"
              type="text"
              className={`${INPUT_STYLE} flex-1`}
              value={uploadDate}
              onChange={(e) => setUploadDate(e.target.value)}
            />
            <button type="button" className={SMALL_BUTTON_STYLE} onClick={fillToday}>
              วันนี้
            </button>
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="tax-invoice">
            เลขที่ใบกำกับภาษี
          </label>
          <input
            id="tax-invoice"
            type="text"
            className={INPUT_STYLE}
            value={taxInvoice}
            onChange={(e) => setTaxInvoice(e.target.value)}
          />
        </div>
        <div className="col-span-2 flex flex-col gap-1">
          <span className={LABEL_STYLE}>ไฟล์ Excel</span>
          {excelRow(uploadExcelPath, 'uploadExcelPath')}
        </div>
      </div>
      {imagesSection}
      {jobButtons('เริ่มอัปโหลด', BLUE_START_STYLE, runUpload)}
    </div>
  );

  const removePanel = (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-1">
        <span className={LABEL_STYLE}>ไฟล์ Excel (เลขสำรวจ)</span>
        {excelRow(removeExcelPath, 'removeExcelPath')}
      </div>
      {jobButtons('ลบรูปภาพ', ORANGE_START_STYLE, runRemove)}
    </div>
  );

  const panels = { generate: generatePanel, upload: uploadPanel, remove: removePanel };

  return (
    <div className="min-h-screen bg-gradient-to-br from-slate-50 to-slate-100 p-5">
      <header className="flex items-center gap-3 mb-5">
        <div className="w-9 h-9 rounded-xl bg-gradient-to-br from-blue-600 to-blue-700 shadow-lg shadow-blue-600/20 flex items-center justify-center shrink-0">
          <HeaderIcon />
        </div>
        <div className="flex-1">
          <h1 className="text-base font-bold text-slate-800 leading-tight">Vorta Billing</h1>
          <p className="text-[11px] text-slate-400">ระบบจัดการบิลลิ่งอัตโนมัติ</p>
        </div>
      </header>

      <section className={`${CARD_EDGE} rounded-xl p-4 mb-4 grid grid-cols-2 gap-3`}>
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="username">
            Username
          </label>
          <input
            id="username"
            type="text"
            className={INPUT_STYLE}
            value={username}
            onChange={(e) => setUsername(e.target.value)}
          />
        </div>
        <div className="flex flex-col gap-1">
          <div className="flex items-center justify-between">
            <label className={LABEL_STYLE} htmlFor="password">
              Password
            </label>
            <label className="flex items-center gap-1.5 cursor-pointer select-none">
              <input
                type="checkbox"
                className={CHECKBOX_STYLE}
                checked={remember}
                onChange={(e) => onRememberToggle(e.target.checked)}
              />
              <span className="text-[11px] text-slate-400 whitespace-nowrap">จดจำ</span>
            </label>
          </div>
          <input
            id="password"
            type="password"
            className={INPUT_STYLE}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </div>
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="contract">
            บริษัทประกันภัย
          </label>
          <div className="flex gap-2">
            <select
              id="contract"
              className={`${INPUT_STYLE} flex-1`}
              value={contractValue}
              title={contracts.find((c) => c.value === contractValue)?.name}
              disabled={contracts.length === 0}
              onChange={(e) => setContractValue(e.target.value)}
            >
              {contracts.length === 0 ? (
                <option value="">-- กรุณาโหลดรายชื่อก่อน --</option>
              ) : (
                contracts.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.name}
                  </option>
                ))
              )}
            </select>
            <button
              type="button"
              className={SMALL_BUTTON_STYLE}
              disabled={contractsLoading || running}
              onClick={loadContracts}
            >
              {contractsLoading ? 'กำลังโหลด...' : contracts.length > 0 ? 'รีเฟรช' : 'โหลด'}
            </button>
          </div>
        </div>
        <div className="flex items-end pb-1">
          <label className="flex items-center gap-2 cursor-pointer select-none">
            <input
              type="checkbox"
              className={CHECKBOX_STYLE}
              checked={headless}
              onChange={(e) => onHeadlessToggle(e.target.checked)}
            />
            <span className="text-xs text-slate-500 whitespace-nowrap">ซ่อนเบราว์เซอร์</span>
          </label>
        </div>
      </section>

      <nav className="flex gap-1" role="tablist">
        {TABS.map((tab) => {
          const active = tab.key === activeTab;
          return (
            <button
              key={tab.key}
              type="button"
              role="tab"
              aria-selected={active}
              className={`flex items-center gap-1.5 px-4 py-2.5 text-xs font-semibold whitespace-nowrap rounded-t-xl transition-all duration-150 ${
                active
                  ? 'relative z-10 -mb-px bg-white text-blue-700 border border-slate-200/80 border-b-white shadow-sm'
                  : 'bg-slate-100 text-slate-500 border border-transparent hover:text-slate-700 hover:bg-slate-200/70'
              }`}
              onClick={() => setActiveTab(tab.key)}
            >
              {tab.icon}
              <span>{tab.label}</span>
              <HelpBadge text={tab.help} />
            </button>
          );
        })}
      </nav>

      <section className={`${CARD_EDGE} rounded-xl rounded-tl-none p-4`} data-testid="tab-panel">
        {panels[activeTab]}
      </section>

      <section className="mt-4">
        <div className="flex items-center gap-2 mb-2">
          <span
            data-testid="status-dot"
            className={`w-1.5 h-1.5 rounded-full shrink-0 ${running ? 'bg-green-500 animate-pulse' : 'bg-slate-300'}`}
          />
          <span data-testid="status" className="flex-1 min-w-0 text-xs text-slate-500 truncate">
            {status}
          </span>
          {logEntries.length > 0 && (
            <button
              type="button"
              className="text-[10px] text-slate-400 hover:text-slate-600 whitespace-nowrap"
              onClick={clearLog}
            >
              ล้าง
            </button>
          )}
        </div>
        <div
          ref={logBoxRef}
          data-testid="log-box"
          className="log-scroll h-56 w-full overflow-y-auto bg-terminal-bg border border-slate-800 rounded-xl p-3 font-mono text-[11px] leading-relaxed"
        >
          {logEntries.length === 0 ? (
            <p className="text-center text-slate-600 py-8">รอคำสั่ง...</p>
          ) : (
            logEntries.map((entry, i) => (
              <div
                key={i}
                data-testid="log-line"
                data-cls={entry.cls}
                className={`whitespace-pre-wrap break-words ${LOG_CLASS_STYLE[entry.cls]}`}
              >
                {entry.msg}
              </div>
            ))
          )}
        </div>
      </section>
    </div>
  );
}
