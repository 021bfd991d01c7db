// The page: all of its state, the handlers that change it, and the regions that show it.
import { useCallback, useState } from 'react';
import { invoke, openDialog } from './bridge.js';
import { appendImages, buddhistDate, displayName, errorText, isImagePath, isWorkbookPath } from './rules.js';
import {
  TEXT,
  failed,
  generateDone,
  imagesAdded,
  loadFailed,
  loaded,
  removeDone,
  uploadDone,
  workbookAccepted,
  workbookRefused,
} from './texts.js';
import { CARD_EDGE } from './looks.js';
import { imageListActions } from './imageList.js';
import { useFileDrag } from './hooks/useFileDrag.js';
import { useJobRunner } from './hooks/useJobRunner.js';
import { useLogSubscription } from './hooks/useLogSubscription.js';
import { useScrollToEnd } from './hooks/useScrollToEnd.js';
import { useStartupReads } from './hooks/useStartupReads.js';
import { renderCredentialsCard } from './regions/credentialsCard.jsx';
import { renderHeader } from './regions/header.jsx';
import { renderGeneratePanel, renderRemovePanel, renderUploadPanel } from './regions/jobPanels.jsx';
import { renderStatusAndLog } from './regions/statusAndLog.jsx';
import { renderTabBar } from './regions/tabBar.jsx';

export { HelpBadge } from './HelpBadge.jsx';
export { TABS } from './tabs.jsx';

const WORKBOOK_DIALOG = () => ({ filters: [{ name: 'Excel', extensions: ['xlsx', 'xls'] }] });

const PANELS = { generate: renderGeneratePanel, upload: renderUploadPanel, remove: renderRemovePanel };

export default function MainPage() {
  const [activeTab, setActiveTab] = useState('generate');
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState(TEXT.ready);
  const [logEntries, setLogEntries] = useState([]);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [contractValue, setContractValue] = useState('');
  const [contracts, setContracts] = useState([]);
  const [contractNames, setContractNames] = useState(() => new Map());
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

  // Every list shown also records the name each value was last listed under, so that a chosen
  // contract that a later list lacks can still be shown by its name.
  const showContracts = useCallback((list) => {
    setContracts(list);
    setContractNames((known) => new Map([...known, ...list.map((c) => [c.value, c.name])]));
  }, []);

  const slotSetters = { uploadExcelPath: setUploadExcelPath, removeExcelPath: setRemoveExcelPath };

  // ---- workbook choice and check ----
  async function acceptExcel(path, slot) {
    const setSlot = slotSetters[slot];
    try {
      const count = await invoke('validate_excel', { path });
      setSlot(path);
      setStatus(workbookAccepted(displayName(path), count));
    } catch (err) {
      setSlot('');
      setStatus(workbookRefused(errorText(err)));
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

  function onFilesDropped(paths, tab) {
    const workbook = paths.find(isWorkbookPath);
    if (workbook !== undefined) acceptExcel(workbook, tab === 'remove' ? 'removeExcelPath' : 'uploadExcelPath');
    const images = paths.filter(isImagePath);
    if (images.length > 0) {
      setImagePaths((list) => appendImages(list, images));
      setStatus(imagesAdded(images.length));
    }
  }

  // Mount steps, in their order: log subscription, start-up reads, file drags, log scrolling.
  useLogSubscription(setLogEntries, setStatus);
  useStartupReads({ setRemember, setHeadless, setUsername, setPassword, setContracts: showContracts, setContractValue, setStatus });
  useFileDrag(activeTab, onFilesDropped, setDragOver);
  const logBoxRef = useScrollToEnd(logEntries);

  // ---- credentials card ----
  async function onRememberToggle(checked) {
    setRemember(checked);
    try {
      await invoke('save_config', { config: { remember: checked, headless } });
    } catch {
      // A settings save fails silently; the next start shows the stored state.
      return;
    }
    if (checked) {
      if (username !== '' && password !== '') {
        // A refused save shows itself: the next start finds no credentials.
        await invoke('save_credentials', { username, password }).catch(() => {});
      }
      return;
    }
    try {
      await invoke('delete_credentials', {});
    } catch (err) {
      // The password the clerk asked to forget is still stored, and nothing else would say so.
      setStatus(failed(errorText(err)));
    }
  }

  function onHeadlessToggle(checked) {
    setHeadless(checked);
    invoke('save_config', { config: { remember, headless: checked } }).catch(() => {});
  }

  async function loadContracts() {
    if (contractsLoading || running) return;
    if (username === '' || password === '') {
      setStatus(TEXT.needCredentials);
      return;
    }
    // A chosen contract stays chosen whatever the new list holds; the select marks it while the
    // list lacks it. Only a page with no contract chosen takes the list's first entry.
    const noneChosen = contractValue === '';
    setContractsLoading(true);
    setStatus(TEXT.loadingList);
    try {
      const list = await invoke('fetch_contracts', { username, password });
      const entries = Array.isArray(list) ? list : [];
      showContracts(entries);
      if (noneChosen && entries.length > 0) setContractValue(entries[0].value);
      setStatus(loaded(entries.length));
    } catch (err) {
      setStatus(loadFailed(errorText(err)));
    }
    setContractsLoading(false);
  }

  // ---- job runs ----
  async function saveCredentialsIfRemembered() {
    if (remember && username !== '' && password !== '') {
      await invoke('save_credentials', { username, password });
    }
  }

  const { runJob, stopJob } = useJobRunner({ running, setRunning, setStatus, setLogEntries, saveCredentialsIfRemembered });

  function runBilling() {
    return runJob({
      checks: [[contractValue === '', TEXT.noContract]],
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
      startText: TEXT.generateStart,
      successText: generateDone,
    });
  }

  function runUpload() {
    return runJob({
      checks: [
        [uploadExcelPath === '' || imagePaths.length === 0, TEXT.needWorkbookAndImages],
        [contractValue === '', TEXT.noContract],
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
      startText: TEXT.uploadStart,
      successText: uploadDone,
    });
  }

  function runRemove() {
    return runJob({
      checks: [
        [removeExcelPath === '', TEXT.needSurveyWorkbook],
        [contractValue === '', TEXT.noContract],
      ],
      command: 'start_remove',
      buildConfig: () => ({
        username,
        password,
        excelPath: removeExcelPath,
        contractValue,
        headless,
      }),
      startText: TEXT.removeStart,
      successText: removeDone,
    });
  }

  const images = imageListActions({ imagePaths, selectedImage, setImagePaths, setSelectedImage });

  // ---- rendering ----
  const panel = PANELS[activeTab]({
    running,
    dragOver,
    billingStart,
    billingEnd,
    uploadDate,
    taxInvoice,
    uploadExcelPath,
    removeExcelPath,
    imagePaths,
    selectedImage,
    onBillingStart: setBillingStart,
    onBillingEnd: setBillingEnd,
    onUploadDate: setUploadDate,
    onTaxInvoice: setTaxInvoice,
    onFillToday: () => setUploadDate(buddhistDate(new Date())),
    onBrowseExcel: browseExcel,
    onRunBilling: runBilling,
    onRunUpload: runUpload,
    onRunRemove: runRemove,
    onStop: stopJob,
    onAddImages: images.addImages,
    onClearImages: images.clearImages,
    onClickImage: images.clickImage,
    onMoveImage: images.moveImage,
    onRemoveImage: images.removeImage,
  });

  return (
    <div className="min-h-screen bg-gradient-to-br from-slate-50 to-slate-100 p-5">
      {renderHeader()}
      {renderCredentialsCard({
        username,
        password,
        remember,
        headless,
        contracts,
        contractValue,
        contractNames,
        contractsLoading,
        running,
        onUsername: setUsername,
        onPassword: setPassword,
        onRememberToggle,
        onHeadlessToggle,
        onContract: setContractValue,
        onLoadContracts: loadContracts,
      })}
      {renderTabBar({ activeTab, onSelect: setActiveTab })}
      <section className={`${CARD_EDGE} rounded-xl rounded-tl-none p-4`} data-testid="tab-panel">
        {panel}
      </section>
      {renderStatusAndLog({ status, running, logEntries, logBoxRef, onClearLog: () => setLogEntries([]) })}
    </div>
  );
}
