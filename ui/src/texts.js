// The page's Thai texts: captions, status messages and placeholders.

export const TEXT = {
  ready: 'พร้อม',
  subtitle: 'ระบบจัดการบิลลิ่งอัตโนมัติ',
  remember: 'จดจำ',
  hideBrowser: 'ซ่อนเบราว์เซอร์',
  insurer: 'บริษัทประกันภัย',
  loadListFirst: '-- กรุณาโหลดรายชื่อก่อน --',
  loading: 'กำลังโหลด...',
  refresh: 'รีเฟรช',
  load: 'โหลด',
  needCredentials: 'กรุณากรอก Username และ Password ก่อน',
  loadingList: 'กำลังโหลดรายชื่อ...',
  noContract: 'กรุณาเลือกบริษัทประกันภัย',
  needWorkbookAndImages: 'กรุณาเลือกไฟล์ Excel และรูปภาพอย่างน้อย 1 รูป',
  needSurveyWorkbook: 'กรุณาเลือกไฟล์ Excel ที่มีเลขสำรวจ',
  stopping: 'กำลังหยุด...',
  stop: 'หยุด',
  browse: 'เรียกดู',
  today: 'วันนี้',
  dropWorkbook: 'ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู',
  startDate: 'วันที่เริ่ม (วว/ดด/ปปปป พ.ศ.)',
  endDate: 'วันที่สิ้นสุด (วว/ดด/ปปปป พ.ศ.)',
  uploadDate: 'วันที่ (วว/ดด/ปปปป พ.ศ.)',
  taxInvoice: 'เลขที่ใบกำกับภาษี',
  workbook: 'ไฟล์ Excel',
  surveyWorkbook: 'ไฟล์ Excel (เลขสำรวจ)',
  generateButton: 'สร้าง billing.xlsx',
  uploadButton: 'เริ่มอัปโหลด',
  removeButton: 'ลบรูปภาพ',
  generateStart: 'กำลังสร้างรายการบิลลิ่ง...',
  uploadStart: 'กำลังเริ่มอัปโหลด...',
  removeStart: 'กำลังเริ่มลบรูปภาพ...',
  addImages: 'เพิ่มรูป',
  clear: 'ล้าง',
  dropImages: 'ลากรูปมาที่นี่ หรือกด เพิ่มรูป (สูงสุด 6 รูป)',
  waiting: 'รอคำสั่ง...',
};

export const loadedCached = (n) => `โหลดแล้ว ${n} รายการ (แคช)`;
export const loaded = (n) => `โหลดแล้ว ${n} รายการ`;
// The mark leads, so that a closed select shows it however long the insurer's name is.
export const notInList = (name) => `(ไม่อยู่ในรายชื่อล่าสุด) ${name}`;
export const loadFailed = (e) => `โหลดรายชื่อไม่สำเร็จ: ${e}`;
export const failed = (e) => `ล้มเหลว: ${e}`;
export const workbookAccepted = (name, count) => `ไฟล์ Excel: ${name} (${count} รายการ)`;
export const workbookRefused = (e) => `ไฟล์ Excel ไม่ถูกต้อง: ${e}`;
export const imagesAdded = (n) => `เพิ่ม ${n} รูป`;
export const imagesHeading = (n) => `รูปบิลลิ่ง (${n}/6)`;
export const imageAlt = (i) => `รูป ${i}`;
export const generateDone = (n) => `เสร็จสิ้น! ส่งออก ${n} แถว`;
export const uploadDone = (n) => `เสร็จสิ้น! อัปโหลด ${n} รายการ`;
export const removeDone = (n) => `เสร็จสิ้น! ลบรูปจาก ${n} รายการ`;
