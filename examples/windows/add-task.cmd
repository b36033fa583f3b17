@rem Registers the nightly Palvex task that palvex-task.xml beside this file describes.
@rem Change the XML to the board's first; schtasks /Delete /TN Palvex removes the task again.
schtasks /Create /TN Palvex /XML "%~dp0palvex-task.xml"
