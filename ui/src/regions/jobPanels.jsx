// The three job panels: billing export, upload (with the images section) and image removal.
import {
  BLUE_START_STYLE,
  INPUT_STYLE,
  LABEL_STYLE,
  ORANGE_START_STYLE,
  SMALL_BUTTON_STYLE,
  STOP_BUTTON_STYLE,
} from '../looks.js';
import { TEXT } from '../texts.js';
import { renderImagesSection } from './imagesSection.jsx';

function excelRow(path, slot, { dragOver, onBrowseExcel }) {
  return (
    <div
      className={`flex gap-2${dragOver ? ' ring-2 ring-blue-500/30 rounded-lg' : ''}`}
      data-testid={`excel-row-${slot}`}
    >
      <input type="text" readOnly value={path} placeholder={TEXT.dropWorkbook} className={`${INPUT_STYLE} flex-1`} />
      <button type="button" className={SMALL_BUTTON_STYLE} onClick={() => onBrowseExcel(slot)}>
        {TEXT.browse}
      </button>
    </div>
  );
}

function jobButtons(label, style, onStart, { running, onStop }) {
  return (
    <div className="flex gap-2">
      <button type="button" className={style} disabled={running} onClick={onStart}>
        {label}
      </button>
      <button type="button" className={STOP_BUTTON_STYLE} disabled={!running} onClick={onStop}>
        {TEXT.stop}
      </button>
    </div>
  );
}

function textField(id, value, onChange, extraClass = '') {
  return (
    <input
      id={id}
      type="text"
      className={extraClass ? `${INPUT_STYLE} ${extraClass}` : INPUT_STYLE}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export function renderGeneratePanel(props) {
  const { billingStart, billingEnd, onBillingStart, onBillingEnd, onRunBilling } = props;
  return (
    <div className="flex flex-col gap-4">
      <div className="grid grid-cols-2 gap-3">
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="billing-start">
            {TEXT.startDate}
          </label>
          {textField('billing-start', billingStart, onBillingStart)}
        </div>
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="billing-end">
            {TEXT.endDate}
          </label>
          {textField('billing-end', billingEnd, onBillingEnd)}
        </div>
      </div>
      {jobButtons(TEXT.generateButton, BLUE_START_STYLE, onRunBilling, props)}
    </div>
  );
}

export function renderUploadPanel(props) {
  const { uploadDate, taxInvoice, uploadExcelPath, onUploadDate, onTaxInvoice, onFillToday, onRunUpload } = props;
  return (
    <div className="flex flex-col gap-4">
      <div className="grid grid-cols-2 gap-3">
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="upload-date">
            {TEXT.uploadDate}
          </label>
          <div className="flex gap-2">
            {textField('upload-date', uploadDate, onUploadDate, 'flex-1')}
            <button type="button" className={SMALL_BUTTON_STYLE} onClick={onFillToday}>
              {TEXT.today}
            </button>
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <label className={LABEL_STYLE} htmlFor="tax-invoice">
            {TEXT.taxInvoice}
          </label>
          {textField('tax-invoice', taxInvoice, onTaxInvoice)}
        </div>
        <div className="col-span-2 flex flex-col gap-1">
          <span className={LABEL_STYLE}>{TEXT.workbook}</span>
          {excelRow(uploadExcelPath, 'uploadExcelPath', props)}
        </div>
      </div>
      {renderImagesSection(props)}
      {jobButtons(TEXT.uploadButton, BLUE_START_STYLE, onRunUpload, props)}
    </div>
  );
}

export function renderRemovePanel(props) {
  const { removeExcelPath, onRunRemove } = props;
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-1">
        <span className={LABEL_STYLE}>{TEXT.surveyWorkbook}</span>
        {excelRow(removeExcelPath, 'removeExcelPath', props)}
      </div>
      {jobButtons(TEXT.removeButton, ORANGE_START_STYLE, onRunRemove, props)}
    </div>
  );
}
