// Settings of this build that the pages print: the program's home page, which share cards
// carry as a QR code. Empty in this build: the cards then carry no code rather than a made-up one.
export const HOME_PAGE_URL = '';
