// The one sequence of every job run: checks, the optional save dialog, the credential save, the
// command, and its result in the status line.
import { useRef } from 'react';
import { invoke, saveDialog } from '../bridge.js';
import { errorText } from '../rules.js';
import { TEXT, failed } from '../texts.js';

const BILLING_SAVE_DIALOG = () => ({
  defaultPath: 'billing.xlsx',
  filters: [{ name: 'Excel', extensions: ['xlsx'] }],
});

export function useJobRunner({ running, setRunning, setStatus, setLogEntries, saveCredentialsIfRemembered }) {
  // True from the moment a job run passes its checks until its command answers, covering the
  // save dialog and the credential save during which `running` is still off.
  const jobBusyRef = useRef(false);

  async function runJob({ checks, needsOutput, command, buildConfig, startText, successText }) {
    if (running || jobBusyRef.current) return;
    for (const [isMissing, text] of checks) {
      if (isMissing) {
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
      } catch {
        // No job without the credentials the user asked to keep; the page shows nothing new.
        return;
      }
      setRunning(true);
      setLogEntries([]);
      setStatus(startText);
      try {
        const result = await invoke(command, { config: buildConfig(outputPath) });
        if (result && result.success) setStatus(successText(result.count));
        else setStatus(failed(result ? result.error : ''));
      } catch (err) {
        setStatus(failed(errorText(err)));
      }
      setRunning(false);
    } finally {
      jobBusyRef.current = false;
    }
  }

  async function stopJob() {
    try {
      await invoke('stop_upload', {});
    } catch {
      return;
    }
    setStatus(TEXT.stopping);
  }

  return { runJob, stopJob };
}
