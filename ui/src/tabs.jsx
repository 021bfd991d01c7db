// The three tabs: key, caption, help text and icon.
import { ICON_PROPS } from './looks.js';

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
