/**
 * Text key that marks an operation's outcome kept from the link before the
 * present one ("Previous connection: {text}").
 */
export const EARLIER_LINK_TEXT = 'message.action.earlierLink'
